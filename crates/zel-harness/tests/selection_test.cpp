/*
 * Checks how command-line filters become a selection. select parses the arguments with
 * parse_command_line and passes the Options alternative to select_cases over a fixed six-case
 * registry. It then flattens each chosen case into a "name:disposition" string, so a whole
 * expected selection compares as one vector. The first test covers substring and exact filters,
 * skips, the ignored flags and bench mode against that registry. The second shows that the result
 * follows the registry's order rather than the order the filters name the cases in.
 */
#include "selection.hpp"

#include <gtest/gtest.h>

#include "run_support.hpp"

namespace zel_harness::detail {
namespace {

using testing::test_case;

constexpr CaseDescriptor kAttention = test_case("graph::tests::attention_keeps_axes", [] {});
constexpr CaseDescriptor kGemm = test_case("graph::tests::batched_gemm_broadcasts", [] {});
constexpr CaseDescriptor kViews = test_case("graph::tests::views_keep_count", [] {});
constexpr CaseDescriptor kViewsRefused = test_case("graph::tests::views_refuse_changes", [] {});
// This case is ignored with a message, so its entry carries a third field. The --ignored and
// --include-ignored rows turn it into a run case without the message.
constexpr CaseDescriptor kSlowNetwork = [] {
    CaseDescriptor descriptor = test_case("net::tests::slow_download", [] {});
    descriptor.ignore = true;
    descriptor.ignore_message = "needs a network";
    return descriptor;
}();
// This case is marked no_run, so a plain selection reports it as compile_only and a --bench
// selection reports it as ignore.
constexpr CaseDescriptor kCompileOnly = [] {
    CaseDescriptor descriptor = test_case("net::tests::compiles", [] {});
    descriptor.no_run = true;
    return descriptor;
}();
// Entries come back in this registry order, and there are six cases. So every expected
// filtered_out count below is six minus the number of entries selected.
constexpr const CaseDescriptor* kRegistry[] = {&kAttention,    &kGemm,        &kViews,
                                               &kViewsRefused, &kCompileOnly, &kSlowNetwork};

// The selection as "name:disposition" entries, and the filtered-out count.
std::pair<std::vector<std::string>, std::size_t> select(std::vector<std::string> args) {
    // std::get throws if parsing produced anything other than Options, so an argument list that
    // does not parse fails the test here.
    const ParsedCommandLine parsed = parse_command_line(args, false);
    const Selection selection = select_cases(kRegistry, std::get<Options>(parsed));
    std::vector<std::string> entries;
    for (const SelectedCase& selected : selection.cases) {
        std::string entry(selected.descriptor->name);
        entry += selected.disposition == Disposition::run      ? ":run"
                 : selected.disposition == Disposition::ignore ? ":ignore"
                                                               : ":compile_only";
        // For slow_download, when it stays ignored, this gives
        // "net::tests::slow_download:ignore:needs a network". Under --ignored the same case has no
        // message.
        if (selected.ignore_message) {
            entry += ":" + std::string(*selected.ignore_message);
        }
        entries.push_back(entry);
    }
    return {entries, selection.filtered_out};
}

TEST(Selection, FiltersSkipFiltersAndIgnoredHandlingPickTheCases) {
    struct Expected {
        std::vector<std::string> args;
        std::vector<std::string> entries;
        std::size_t filtered_out;
    };
    const std::string attention = "graph::tests::attention_keeps_axes:run";
    const std::string gemm = "graph::tests::batched_gemm_broadcasts:run";
    const std::string views = "graph::tests::views_keep_count:run";
    const std::string refused = "graph::tests::views_refuse_changes:run";
    const std::string compiles = "net::tests::compiles:compile_only";
    const std::string network = "net::tests::slow_download:ignore:needs a network";
    // "views" matches two names as a substring and filters out the other four, while "--exact
    // views" matches none because the whole name must equal it. Skipped cases count as filtered
    // out, so "graph" with two skips leaves gemm and 5 filtered out. --exact also makes --skip
    // exact, wherever it stands. --ignored filters out every case that is not ignored. --bench
    // turns selected cases into ignore unless --test is also given.
    const Expected cases[] = {
        {{}, {attention, gemm, views, refused, compiles, network}, 0},
        {{"views"}, {views, refused}, 4},
        {{"attention", "batched"}, {attention, gemm}, 4},
        {{"--exact", "graph::tests::views_keep_count"}, {views}, 5},
        {{"--exact", "views"}, {}, 6},
        {{"Views"}, {}, 6},
        {{"graph", "--skip", "views", "--skip", "attention"}, {gemm}, 5},
        {{"--skip", "graph::tests::views_keep_count", "--exact"},
         {attention, gemm, refused, compiles, network},
         1},
        {{"--ignored"}, {"net::tests::slow_download:run"}, 5},
        {{"--ignored", "graph"}, {}, 6},
        {{"--include-ignored", "net"}, {compiles, "net::tests::slow_download:run"}, 4},
        {{"--bench", "graph::tests::v"},
         {"graph::tests::views_keep_count:ignore", "graph::tests::views_refuse_changes:ignore"},
         4},
        {{"--bench", "--test", "graph::tests::v"}, {views, refused}, 4},
        {{"--bench", "net"}, {"net::tests::compiles:ignore", network}, 4},
    };
    for (const Expected& expected : cases) {
        SCOPED_TRACE(::testing::PrintToString(expected.args));
        const auto [entries, filtered_out] = select(expected.args);
        EXPECT_EQ(entries, expected.entries);
        EXPECT_EQ(filtered_out, expected.filtered_out);
    }
}

TEST(Selection, KeepsTheOrderItIsGivenEvenWhenThatIsNotSorted) {
    static constexpr const CaseDescriptor* unsorted[] = {&kViews, &kAttention, &kGemm};
    const ParsedCommandLine parsed =
        parse_command_line(std::vector<std::string>{"--exact", "graph::tests::attention_keeps_axes",
                                                    "graph::tests::views_keep_count"},
                           false);
    // unsorted lists views before attention, and the result keeps that order even though the
    // filters name them the other way round. gemm is the one case filtered out.
    const Selection selection = select_cases(unsorted, std::get<Options>(parsed));
    ASSERT_EQ(selection.cases.size(), 2u);
    EXPECT_EQ(selection.cases[0].descriptor, &kViews);
    EXPECT_EQ(selection.cases[1].descriptor, &kAttention);
    EXPECT_EQ(selection.filtered_out, 1u);
}

}  // namespace
}  // namespace zel_harness::detail
