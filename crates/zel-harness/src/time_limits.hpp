#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "variable_error.hpp"
#include "zel_harness/case.hpp"
#include "zel_harness/runner.hpp"

namespace zel_harness::detail {

// How a case's duration compares with the thresholds of its kind.
enum class TimeLevel { normal, warn, critical };

struct TimeThresholds {
    std::chrono::milliseconds warn;      // a case that runs longer earns a warning
    std::chrono::milliseconds critical;  // ...and past this, it is critical
};

// The thresholds of each kind of case, for --report-time and --ensure-time.
class TimeLimits {
  public:
    // ZEL_TEST_TIME_UNIT, ZEL_TEST_TIME_INTEGRATION and ZEL_TEST_TIME_DOC, each
    // "WARN_MS,CRITICAL_MS", or the default of its kind when unset. A malformed variable is an
    // error that names it and its value.
    static std::variant<TimeLimits, VariableError> from_environment(const Environment& environment);

    TimeLevel level(CaseKind kind, std::chrono::nanoseconds duration) const;
    // Why a case that ran for `duration` fails under --ensure-time; nullopt within its limit.
    std::optional<std::string> excess(CaseKind kind, std::chrono::nanoseconds duration) const;

  private:
    // Indexed by unit, integration, doc; a case of no stated kind counts as a unit case.
    static std::size_t row_of(CaseKind kind);

    std::array<TimeThresholds, 3> thresholds_{};
};

}  // namespace zel_harness::detail
