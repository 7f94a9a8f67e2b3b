#include "../src/backtrace.hpp"

#include <gtest/gtest.h>
