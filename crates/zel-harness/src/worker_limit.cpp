#include "worker_limit.hpp"

#include "parse_count.hpp"
#include "zel_harness/check.hpp"

namespace zel_harness::detail {

std::size_t worker_limit(std::optional<std::size_t> option, const Environment& environment,
                         std::size_t (*available)()) {
    if (option) {
        return *option;
    }
    if (const std::optional<std::string> value = environment("ZEL_TEST_THREADS")) {
        const auto count = parse_count(*value);
        if (const auto* limit = std::get_if<std::size_t>(&count); limit != nullptr && *limit > 0) {
            return *limit;
        }
        ZEL_FAIL("ZEL_TEST_THREADS is \"", *value, "\", but it should be a positive integer");
    }
    return available();
}

}  // namespace zel_harness::detail
