/*
 * Tests the two steps that settle how many workers a run uses. stated_worker_limit prefers the
 * option to the ZEL_TEST_THREADS variable and returns a VariableError when the variable is not a
 * positive count. worker_limit turns the stated value, the number of cases and a processor-count
 * function into the limit. A fake environment and a counting processor function let the tests see
 * both which source won and whether the processors were looked up.
 */
#include "worker_limit.hpp"

#include <gtest/gtest.h>

namespace zel_harness::detail {
namespace {

// An environment that knows only ZEL_TEST_THREADS, holding `value`; every other name reads as
// absent.
Environment with_threads(std::optional<std::string> value) {
    return [value](std::string_view name) {
        return name == "ZEL_TEST_THREADS" ? value : std::nullopt;
    };
}

// Counts calls to three_processors, so a test can check that the lookup was skipped; reset it
// before counting.
int processor_lookups = 0;

std::size_t three_processors() {
    ++processor_lookups;
    return 3;
}

TEST(WorkerLimit, TheOptionThenTheVariableThenTheProcessorsDecide) {
    struct Source {
        std::optional<std::size_t> option;
        std::optional<std::string> variable;
        std::optional<std::size_t> stated;
        std::size_t limit;
    };
    const Source cases[] = {
        {5, "7", 5, 5},
        {5, "not a number", 5, 5},
        {std::nullopt, "7", 7, 7},
        {std::nullopt, "1", 1, 1},
        {std::nullopt, std::nullopt, std::nullopt, 3},
    };
    for (const Source& source : cases) {
        const auto stated = stated_worker_limit(source.option, with_threads(source.variable));
        EXPECT_EQ(std::get<std::optional<std::size_t>>(stated), source.stated);
        // Two cases are run, yet a stated 5 or 7 stays the limit, so the limit is not cut down to
        // the case count.
        EXPECT_EQ(worker_limit(source.stated, 2, three_processors), source.limit);
    }
}

TEST(WorkerLimit, ARunThatCallsNoCaseLooksForNoProcessors) {
    processor_lookups = 0;
    // With zero cases the limit is 1, whether or not a limit is stated, and the processors are
    // never asked.
    EXPECT_EQ(worker_limit(std::nullopt, 0, three_processors), 1);
    EXPECT_EQ(worker_limit(5, 0, three_processors), 1);
    EXPECT_EQ(processor_lookups, 0);
    EXPECT_EQ(worker_limit(std::nullopt, 1, three_processors), 3);
    EXPECT_EQ(processor_lookups, 1);
}

TEST(WorkerLimit, AVariableThatIsNotAPositiveCountIsAnErrorNamingIt) {
    // Zero, negative, empty, trailing space, not a number and a number too large to count: each
    // must be refused.
    for (const std::string value : {"0", "-2", "", "two", "4 ", "99999999999999999999999"}) {
        const auto limit = stated_worker_limit(std::nullopt, with_threads(value));
        const auto* error = std::get_if<VariableError>(&limit);
        ASSERT_NE(error, nullptr) << "accepted \"" << value << "\"";
        EXPECT_EQ(error->message,
                  "ZEL_TEST_THREADS is \"" + value + "\", but it should be a positive integer");
        EXPECT_EQ(error->where.file, "crates/zel-harness/src/worker_limit.cpp");
    }
}

}  // namespace
}  // namespace zel_harness::detail
