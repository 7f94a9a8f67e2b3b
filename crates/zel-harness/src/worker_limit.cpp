#include "worker_limit.hpp"

#include "parse_count.hpp"

namespace zel_harness::detail {

std::variant<std::size_t, VariableError> worker_limit(std::optional<std::size_t> option,
                                                      const Environment& environment,
                                                      std::size_t (*available)()) {
    if (option) {
        return *option;
    }
    if (const std::optional<std::string> value = environment("ZEL_TEST_THREADS")) {
        const auto count = parse_count(*value);
        if (const auto* limit = std::get_if<std::size_t>(&count); limit != nullptr && *limit > 0) {
            return *limit;
        }
        return VariableError{
            "ZEL_TEST_THREADS is \"" + *value + "\", but it should be a positive integer",
            ZEL_SOURCE_LOCATION()};
    }
    return available();
}

}  // namespace zel_harness::detail
