// The self-check program as its users meet it, and proof that its checks catch real faults: each
// zel-codegen-selfcheck-<fault> program runs the same checks over a graph layer with one rule
// broken.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "zel_harness/declared_cases.hpp"
#include "zel_test_support/process.hpp"

namespace zel_codegen::graph::tests {
namespace {

using zel_test_support::normalised;
using zel_test_support::Process;
using zel_test_support::run_program;
using zel_test_support::without_places;

// An empty fault selects the unbroken program; otherwise the fault is appended after a dash, so
// "attention_takes_key_width" runs zel-codegen-selfcheck-attention_takes_key_width from
// ZEL_PROGRAM_DIR.
Process run_selfcheck(const std::vector<std::string>& args, std::string_view fault = "") {
    std::string program = ZEL_PROGRAM_DIR "/zel-codegen-selfcheck";
    if (!fault.empty()) {
        program += "-" + std::string(fault);
    }
    return run_program(program, args);
}

// The four case names in the order the registry holds them and the runner reports them; every test
// below compares them as exact strings.
constexpr std::string_view attention =
    "graph::tests::randomized_attention_preserves_query_and_value_axes";
constexpr std::string_view gemm =
    "graph::tests::randomized_batched_gemm_preserves_matrix_axes_and_broadcasts_batch";
constexpr std::string_view views_preserve = "graph::tests::randomized_views_preserve_element_count";
constexpr std::string_view views_reject =
    "graph::tests::randomized_views_reject_element_count_changes";

// Besides name and flags, each descriptor's recorded place is checked against the source itself:
// the case must be declared on one line, the function name must sit at columns start_col to
// end_col - 1 (1-based, end exclusive), and the declaration prefix must fill exactly the columns
// before it.
TEST(Registry, HoldsTheFourCasesInByteOrderAtTheirFunctionsNames) {
    const zel_harness::Registry cases = zel_harness::declared_cases();
    ASSERT_EQ(cases.size(), 4u);
    const std::string_view names[] = {attention, gemm, views_preserve, views_reject};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const zel_harness::CaseDescriptor& descriptor = *cases[i];
        EXPECT_EQ(descriptor.name, names[i]);
        EXPECT_FALSE(descriptor.ignore);
        EXPECT_FALSE(descriptor.expected.should_fail);

        std::ifstream source(ZEL_SOURCE_DIR "/" + std::string(descriptor.source_path));
        std::string line;
        // Reading start_line lines leaves the start_line-th line (counting from 1) in line.
        for (std::uint32_t number = 0; number < descriptor.start_line; ++number) {
            std::getline(source, line);
        }
        // The text after the last ':' is the function name, e.g.
        // "randomized_views_reject_element_count_changes"; with no ':' at all, npos + 1 wraps to 0
        // and the whole name is used.
        const std::string_view function = descriptor.name.substr(descriptor.name.rfind(':') + 1);
        EXPECT_EQ(descriptor.end_line, descriptor.start_line);
        EXPECT_EQ(line.substr(descriptor.start_col - 1, descriptor.end_col - descriptor.start_col),
                  function);
        // The prefix is 23 characters long, so start_col must be 24 for this to hold.
        EXPECT_EQ(line.substr(0, descriptor.start_col - 1), "ZEL_CASE(graph::tests, ");
    }
}

// With one test thread the report is expected in registry order, and normalised output must show
// the run time as T.TTs so the comparison is exact.
TEST(SelfCheck, RunsTheFourCasesAndPasses) {
    const Process process = run_selfcheck({"--test-threads", "1"});
    EXPECT_EQ(process.status, 0);
    EXPECT_EQ(process.err, "");
    EXPECT_EQ(normalised(process.out),
              "\nrunning 4 tests\n"
              "test " +
                  std::string(attention) +
                  " ... ok\n"
                  "test " +
                  std::string(gemm) +
                  " ... ok\n"
                  "test " +
                  std::string(views_preserve) +
                  " ... ok\n"
                  "test " +
                  std::string(views_reject) +
                  " ... ok\n"
                  "\ntest result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
                  "finished in T.TTs\n\n");
}

// The summaries trace the runner's filters: "views" matches two names, "attention" and "batched"
// one each, --exact with "views" matches none because it needs a whole name, and the two --skip
// filters drop three cases, leaving only the gemm case.
TEST(SelfCheck, PassesInEveryModeOfTheRunner) {
    struct Mode {
        std::vector<std::string> args;
        std::string summary;
    };
    const Mode modes[] = {
        {{}, "4 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"},
        {{"-q"}, "4 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"},
        {{"views"}, "2 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out"},
        {{"attention", "batched"}, "2 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out"},
        {{"--exact", std::string(views_preserve)},
         "1 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out"},
        {{"--exact", "views"}, "0 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out"},
        {{"--skip", "views", "--skip", "attention"},
         "1 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out"},
    };
    for (const Mode& mode : modes) {
        const Process process = run_selfcheck(mode.args);
        EXPECT_EQ(process.status, 0) << process.out;
        // Only the summary line is searched for, so the per-case lines, which differ between the
        // default and -q forms, are not compared.
        EXPECT_NE(process.out.find("\ntest result: ok. " + mode.summary + "; finished in "),
                  std::string::npos)
            << process.out;
    }
}

// The whole report of a run with one rule broken, the cases one at a time in registry order, is
// in tests/selfcheck/faults/<fault>.txt, with the places of failed checks as "L:C".
class SelfCheckWithFault : public testing::TestWithParam<std::string> {};

// Each broken program must exit with status 101, write nothing to stderr, and print exactly the
// golden report once failure places are rewritten by without_places.
TEST_P(SelfCheckWithFault, FailsTheCasesThatDependOnTheRuleAndOnlyThose) {
    const std::string& fault = GetParam();
    std::ifstream golden(ZEL_SOURCE_DIR "/crates/zel-codegen/tests/selfcheck/faults/" + fault +
                         ".txt");
    // Stops here if the golden file cannot be opened, instead of comparing against an empty
    // report.
    ASSERT_TRUE(golden) << fault;
    const std::string report((std::istreambuf_iterator<char>(golden)),
                             std::istreambuf_iterator<char>());

    const Process process = run_selfcheck({"--test-threads", "1"}, fault);
    EXPECT_EQ(process.status, 101);
    EXPECT_EQ(process.err, "");
    EXPECT_EQ(without_places(process.out), report);
}

// The lambda makes each fault name the name of its test instance.
INSTANTIATE_TEST_SUITE_P(
    Faults, SelfCheckWithFault,
    testing::Values("gemm_rows_ignore_transpose_left", "view_accepts_any_element_count",
                    "attention_takes_key_width", "broadcast_keeps_left_extent"),
    [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace zel_codegen::graph::tests
