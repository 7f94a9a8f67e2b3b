#pragma once

#include <cstddef>
#include <optional>
#include <variant>

#include "variable_error.hpp"
#include "zel_harness/runner.hpp"

namespace zel_harness::detail {

// The limit that `option` (--test-threads) states when given, else ZEL_TEST_THREADS when set;
// nullopt when neither does. A ZEL_TEST_THREADS that is not a positive count is an error that
// names it.
std::variant<std::optional<std::size_t>, VariableError> stated_worker_limit(
    std::optional<std::size_t> option, const Environment& environment);

// The most cases that run at once when `cases_to_run` cases run: the `stated` limit, else
// `available()`. A run that calls no case is 1 without asking: its reports read the same at any
// limit.
std::size_t worker_limit(std::optional<std::size_t> stated, std::size_t cases_to_run,
                         std::size_t (*available)());

}  // namespace zel_harness::detail
