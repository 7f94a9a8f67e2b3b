/*
 * Settles how many cases may run at once. stated_worker_limit prefers the command-line option to
 * ZEL_TEST_THREADS, and worker_limit falls back to available() when neither states a limit.
 */
#include "worker_limit.hpp"

#include "parse_count.hpp"

namespace zel_harness::detail {

std::variant<std::optional<std::size_t>, VariableError> stated_worker_limit(
    std::optional<std::size_t> option, const Environment& environment) {
    if (option) {
        return option;
    }
    if (const std::optional<std::string> value = environment("ZEL_TEST_THREADS")) {
        const auto count = parse_count(*value);
        // Zero parses as a count but is rejected with the same error as text that is not a count,
        // so "0" and "four" both fail.
        if (const auto* limit = std::get_if<std::size_t>(&count); limit != nullptr && *limit > 0) {
            return std::optional<std::size_t>(*limit);
        }
        return VariableError{
            "ZEL_TEST_THREADS is \"" + *value + "\", but it should be a positive integer",
            ZEL_SOURCE_LOCATION()};
    }
    return std::optional<std::size_t>();
}

std::size_t worker_limit(std::optional<std::size_t> stated, std::size_t cases_to_run,
                         std::size_t (*available)()) {
    if (cases_to_run == 0) {
        return 1;
    }
    return stated ? *stated : available();
}

}  // namespace zel_harness::detail
