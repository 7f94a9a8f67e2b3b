#include "../src/terminal_colours.hpp"

#include <gtest/gtest.h>
