/*
 * Checks the text of one failure report. Each report starts with a header naming the thread, its
 * id, the file:line:column and the message. A tail follows, chosen by whether a backtrace was
 * captured, whether one was requested and whether this is the first report. The four table rows
 * below cover the tails expected under one fixed header.
 */
#include "failure_report.hpp"

#include <gtest/gtest.h>

#include "run_support.hpp"

namespace zel_harness::detail {
namespace {

TEST(FailureReport, CarriesTheHintOnlyFirstAndTheBacktraceWhenThereIsOne) {
    const std::string header =
        "\nthread 'graph::tests::views' (4242) failed at crates/zel-codegen/src/graph/mod.cpp:"
        "812:9:\nassertion failed: result.is_err()\n";
    struct Variant {
        std::string_view backtrace;
        bool requested;
        bool first;
        std::string tail;
    };
    // Without a request, the hint shows only on a first report. With a request, a captured
    // backtrace is printed under "backtrace:", and an empty one yields a note instead.
    const Variant cases[] = {
        {"", false, true, std::string(testing::kBacktraceHint)},
        {"", false, false, ""},
        {"   0: zel_harness::fail at +0x10\n", true, true,
         "backtrace:\n   0: zel_harness::fail at +0x10\n"},
        {"", true, false, "note: no backtrace: only failed checks capture one\n"},
    };
    for (const Variant& variant : cases) {
        EXPECT_EQ(format_failure_report({
                      .thread_name = "graph::tests::views",
                      .thread_id = 4242,
                      .where = {"crates/zel-codegen/src/graph/mod.cpp", 812, 9},
                      .message = "assertion failed: result.is_err()",
                      .backtrace = variant.backtrace,
                      .backtrace_requested = variant.requested,
                      .first_report = variant.first,
                  }),
                  header + variant.tail);
    }
}

}  // namespace
}  // namespace zel_harness::detail
