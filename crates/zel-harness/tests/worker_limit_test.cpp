#include "worker_limit.hpp"

#include <gtest/gtest.h>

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
        EXPECT_EQ(std::get<std::size_t>(
                      worker_limit(source.option, with_threads(source.variable), three_processors)),
                  source.limit);
    }
}

TEST(WorkerLimit, AVariableThatIsNotAPositiveCountIsAnErrorNamingIt) {
    for (const std::string value : {"0", "-2", "", "two", "4 ", "99999999999999999999999"}) {
        const auto limit = worker_limit(std::nullopt, with_threads(value), three_processors);
        const auto* error = std::get_if<VariableError>(&limit);
        ASSERT_NE(error, nullptr) << "accepted \"" << value << "\"";
        EXPECT_EQ(error->message,
                  "ZEL_TEST_THREADS is \"" + value + "\", but it should be a positive integer");
        EXPECT_EQ(error->where.file, "crates/zel-harness/src/worker_limit.cpp");
    }
}

}  // namespace
}  // namespace zel_harness::detail
