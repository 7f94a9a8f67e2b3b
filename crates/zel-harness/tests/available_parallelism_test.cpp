#include "../src/available_parallelism.hpp"

#include <gtest/gtest.h>
