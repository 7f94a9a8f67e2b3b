/*
 * Builds per-kind warning and critical thresholds from defaults and optional environment
 * overrides, then classifies case durations against them. from_environment produces the
 * TimeLimits; level and excess map a case kind to its row through row_of, whose order must match
 * kKinds, and excess reuses level so the two never disagree about what is critical.
 */
#include "time_limits.hpp"

#include <cstdint>
#include <string_view>

#include "duration_text.hpp"
#include "parse_count.hpp"
#include "zel_harness/check.hpp"

namespace zel_harness::detail {
namespace {

using std::chrono::milliseconds;

struct KindDefaults {
    std::string_view variable;
    TimeThresholds thresholds;
};

// Rows in the order row_of returns: unit 0, integration 1, doc 2; from_environment indexes this
// array by the position in thresholds_, so both must keep three entries.
constexpr KindDefaults kKinds[] = {
    {"ZEL_TEST_TIME_UNIT", {milliseconds(50), milliseconds(100)}},
    {"ZEL_TEST_TIME_INTEGRATION", {milliseconds(500), milliseconds(1000)}},
    {"ZEL_TEST_TIME_DOC", {milliseconds(10000), milliseconds(20000)}},
};

std::optional<milliseconds> parse_milliseconds(std::string_view text) {
    const auto number = parse_unsigned<std::uint32_t>(text);
    if (const auto* value = std::get_if<std::uint32_t>(&number)) {
        return milliseconds(*value);
    }
    return std::nullopt;
}

std::optional<TimeThresholds> parse_thresholds(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const auto warn = parse_milliseconds(text.substr(0, comma));
    const auto critical = parse_milliseconds(text.substr(comma + 1));
    // A warn time equal to the critical time is accepted, for example "100,100"; "200,100" is
    // refused.
    if (!warn || !critical || *warn > *critical) {
        return std::nullopt;
    }
    return TimeThresholds{*warn, *critical};
}

}  // namespace

std::variant<TimeLimits, VariableError> TimeLimits::from_environment(
    const Environment& environment) {
    TimeLimits limits;
    for (std::size_t row = 0; row < limits.thresholds_.size(); ++row) {
        const KindDefaults& kind = kKinds[row];
        limits.thresholds_[row] = kind.thresholds;
        // A variable that is set but empty has no comma, so it is reported as malformed rather
        // than treated as unset.
        if (const std::optional<std::string> value = environment(kind.variable)) {
            const std::optional<TimeThresholds> thresholds = parse_thresholds(*value);
            if (!thresholds) {
                return VariableError{std::string(kind.variable) + " is \"" + *value +
                                         "\", but it should be WARN_MS,CRITICAL_MS: two whole "
                                         "numbers of milliseconds, the first no larger than the "
                                         "second",
                                     ZEL_SOURCE_LOCATION()};
            }
            limits.thresholds_[row] = *thresholds;
        }
    }
    return limits;
}

TimeLevel TimeLimits::level(CaseKind kind, std::chrono::nanoseconds duration) const {
    const TimeThresholds& thresholds = thresholds_[row_of(kind)];
    // Both comparisons are strict: under the defaults a unit case of exactly 100 ms is warn, not
    // critical, and one of exactly 50 ms is normal.
    if (duration > thresholds.critical) {
        return TimeLevel::critical;
    }
    return duration > thresholds.warn ? TimeLevel::warn : TimeLevel::normal;
}

std::optional<std::string> TimeLimits::excess(CaseKind kind,
                                              std::chrono::nanoseconds duration) const {
    if (level(kind, duration) != TimeLevel::critical) {
        return std::nullopt;
    }
    const std::size_t row = row_of(kind);
    return "the case ran for " + seconds_text(duration, 3) + "s, over its limit of " +
           seconds_text(thresholds_[row].critical, 3) + "s (the critical time of " +
           std::string(kKinds[row].variable) + ")";
}

std::size_t TimeLimits::row_of(CaseKind kind) {
    switch (kind) {
        case CaseKind::integration:
            return 1;
        case CaseKind::doc:
            return 2;
        case CaseKind::unit:
        case CaseKind::unknown:
            break;
    }
    return 0;
}

}  // namespace zel_harness::detail
