#include "worker_limit.hpp"

#include <gtest/gtest.h>

#include "zel_harness/check.hpp"

namespace zel_harness::detail {
namespace {

Environment with_threads(std::optional<std::string> value) {
    return [value](std::string_view name) {
        return name == "ZEL_TEST_THREADS" ? value : std::nullopt;
    };
}

std::size_t three_processors() {
    return 3;
}

TEST(WorkerLimit, TheOptionThenTheVariableThenTheProcessorsDecide) {
    struct Source {
        std::optional<std::size_t> option;
        std::optional<std::string> variable;
        std::size_t limit;
    };
    const Source cases[] = {
        {5, "7", 5},
        {5, "not a number", 5},
        {std::nullopt, "7", 7},
        {std::nullopt, "1", 1},
        {std::nullopt, std::nullopt, 3},
    };
    for (const Source& source : cases) {
        EXPECT_EQ(worker_limit(source.option, with_threads(source.variable), three_processors),
                  source.limit);
    }
}

TEST(WorkerLimit, AVariableThatIsNotAPositiveCountStopsTheThread) {
    for (const std::string value : {"0", "-2", "", "two", "4 ", "99999999999999999999999"}) {
        try {
            worker_limit(std::nullopt, with_threads(value), three_processors);
            ADD_FAILURE() << "accepted \"" << value << "\"";
        } catch (const CheckFailure& failure) {
            EXPECT_EQ(failure.message(),
                      "ZEL_TEST_THREADS is \"" + value + "\", but it should be a positive integer");
        }
    }
}

}  // namespace
}  // namespace zel_harness::detail
