#pragma once

#include <cstddef>
#include <optional>
#include <variant>

#include "variable_error.hpp"
#include "zel_harness/runner.hpp"

namespace zel_harness::detail {

// The most cases that run at once: `option` (--test-threads) when given, else ZEL_TEST_THREADS
// when set, else `available()`. A ZEL_TEST_THREADS that is not a positive count is an error that
// names it.
std::variant<std::size_t, VariableError> worker_limit(std::optional<std::size_t> option,
                                                      const Environment& environment,
                                                      std::size_t (*available)());

}  // namespace zel_harness::detail
