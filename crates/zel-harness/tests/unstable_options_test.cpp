// Whole runs in process under the unstable options: shuffled order, fail-fast, should_fail cases
// left out, and case durations reported and enforced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "run_support.hpp"
#include "zel_harness/check.hpp"

namespace zel_harness {
namespace {

using testing::normalised;
using testing::run_in_process;
using testing::test_case;

// unlocked_with merges this into a test's own variables. std::map::insert leaves any key the test
// has already set unchanged.
const std::map<std::string, std::string> kUnlocked = {{"ZEL_UNSTABLE", "1"}};

std::vector<std::string> unstable(std::vector<std::string> args) {
    // The -Z unstable-options pair goes in front of the caller's arguments.
    args.insert(args.begin(), {"-Z", "unstable-options"});
    return args;
}

std::map<std::string, std::string> unlocked_with(std::map<std::string, std::string> environment) {
    environment.insert(kUnlocked.begin(), kUnlocked.end());
    return environment;
}

// The lines "test <name> ... <outcome>" of a report, in order.
std::vector<std::string> case_lines(const std::string& report) {
    std::vector<std::string> lines;
    // Matches from "test " to the end of its line. Other report lines are ignored, so only
    // outcomes and their order are compared.
    const std::regex line(R"(test \S+ \.\.\. [^\n]*)");
    for (auto found = std::sregex_iterator(report.begin(), report.end(), line);
         found != std::sregex_iterator(); ++found) {
        lines.push_back(found->str());
    }
    return lines;
}

void passes() {}

// Eight passing cases, c0 to c7, in registry order, so any reordering shows directly in the
// report.
constexpr CaseDescriptor kOrdered[] = {
    test_case("order::c0", passes), test_case("order::c1", passes), test_case("order::c2", passes),
    test_case("order::c3", passes), test_case("order::c4", passes), test_case("order::c5", passes),
    test_case("order::c6", passes), test_case("order::c7", passes),
};
constexpr const CaseDescriptor* kOrderedRegistry[] = {
    &kOrdered[0], &kOrdered[1], &kOrdered[2], &kOrdered[3],
    &kOrdered[4], &kOrdered[5], &kOrdered[6], &kOrdered[7],
};

TEST(Shuffle, ASeedFixesTheOrderAndTheStartLineAnnouncesIt) {
    const auto seeded = run_in_process(
        kOrderedRegistry, unstable({"--shuffle-seed", "42", "--test-threads", "1"}), kUnlocked);
    EXPECT_EQ(seeded.status, 0);
    // rfind from position 0 checks that the output begins with this start line, which names the
    // seed.
    EXPECT_EQ(seeded.out.rfind("\nrunning 8 tests (shuffle seed: 42)\n", 0), 0u) << seeded.out;
    // This is the same permutation shuffle_test expects for seed 42, {3, 1, 6, 2, 4, 0, 7, 5}, so
    // a seed gives one order in both places.
    EXPECT_EQ(case_lines(seeded.out),
              (std::vector<std::string>{"test order::c3 ... ok", "test order::c1 ... ok",
                                        "test order::c6 ... ok", "test order::c2 ... ok",
                                        "test order::c4 ... ok", "test order::c0 ... ok",
                                        "test order::c7 ... ok", "test order::c5 ... ok"}));

    // A listing keeps registry order.
    const auto listing = run_in_process(
        kOrderedRegistry, unstable({"--shuffle-seed", "42", "--list", "-q", "c[0-2]"}), kUnlocked);
    // Filters are matched as literal substrings, so "c[0-2]" matches no name and the quiet listing
    // prints nothing.
    EXPECT_EQ(listing.out, "");
    const auto listed = run_in_process(
        kOrderedRegistry, unstable({"--shuffle", "--list", "-q", "c1", "c0"}), kUnlocked);
    // c1 is named before c0 and --shuffle is set, yet c0 is listed first, so the listing follows
    // neither the filter order nor a shuffle.
    EXPECT_EQ(listed.out, "order::c0: test\norder::c1: test\n");
}

TEST(Shuffle, ShuffleAloneAnnouncesASeedThatRepeatsItsOrder) {
    const auto shuffled =
        run_in_process(kOrderedRegistry, unstable({"--shuffle", "--test-threads", "1"}), kUnlocked);
    std::smatch seed;
    // The announced seed is captured so a second run can replay it.
    ASSERT_TRUE(std::regex_search(shuffled.out, seed,
                                  std::regex(R"(^\nrunning 8 tests \(shuffle seed: (\d+)\)\n)")))
        << shuffled.out;
    const auto repeated = run_in_process(
        kOrderedRegistry, unstable({"--shuffle-seed", seed[1].str(), "--test-threads", "1"}),
        kUnlocked);
    // Equal case lines show that the announced seed reproduces the random order.
    EXPECT_EQ(case_lines(repeated.out), case_lines(shuffled.out));
}

// These flags are shared with the waiting case, which runs on a harness thread. Both are reset
// before the run that uses them.
std::atomic<bool> release_left_behind = false;
std::atomic<bool> left_behind_done = false;

void waits_for_release() {
    // Gives up after about 10000 waits of 1 ms, so the case ends even if it is never released.
    for (int waited = 0; !release_left_behind && waited < 10000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    left_behind_done = true;
}

TEST(FailFast, NoCaseStartsAfterTheFirstFailureAndRunningOnesAreLeftBehind) {
    static constexpr CaseDescriptor fails = test_case("fast::a_fails", [] { ZEL_FAIL("stop"); });
    static constexpr CaseDescriptor waits = test_case("fast::b_waits", waits_for_release);
    static constexpr CaseDescriptor later = test_case("fast::c_passes", passes);
    // With one thread, c_passes can start only after a_fails, so fail-fast must stop it from
    // starting.
    static constexpr const CaseDescriptor* serial[] = {&fails, &later};

    const auto stopped =
        run_in_process(serial, unstable({"--fail-fast", "--test-threads", "1"}), kUnlocked);
    EXPECT_EQ(stopped.status, 101);
    EXPECT_EQ(case_lines(stopped.out), (std::vector<std::string>{"test fast::a_fails ... FAILED"}));
    EXPECT_NE(normalised(stopped.out).find(testing::summary_line(false, 0, 1, 0, 0)),
              std::string::npos);
    // Without fail-fast the same registry reports both cases, so it was fail-fast that held back
    // c_passes.
    const auto unstopped = run_in_process(serial, {"--test-threads", "1"});
    EXPECT_EQ(case_lines(unstopped.out).size(), 2u);

    // With two threads, b_waits starts beside a_fails. After the failure c_passes never starts,
    // and b_waits is still blocked when the run returns.
    static constexpr const CaseDescriptor* parallel[] = {&fails, &waits, &later};
    release_left_behind = false;
    left_behind_done = false;
    const auto left =
        run_in_process(parallel, unstable({"--fail-fast", "--test-threads", "2"}), kUnlocked);
    EXPECT_FALSE(left_behind_done);  // the run ended while it still ran
    EXPECT_EQ(left.status, 101);
    EXPECT_EQ(case_lines(left.out), (std::vector<std::string>{"test fast::a_fails ... FAILED"}));
    // Releasing the case and then waiting for it keeps the thread left behind from overlapping
    // later tests.
    release_left_behind = true;
    while (!left_behind_done) {
        std::this_thread::yield();
    }
}

TEST(ExcludeShouldFail, CasesMarkedShouldFailAreFilteredOut) {
    static constexpr CaseDescriptor expected_failure = [] {
        CaseDescriptor descriptor = test_case("mark::expected_failure", [] { ZEL_FAIL("boom"); });
        // should_fail lets the failing case count as passed, so the second row reports 2 passed.
        descriptor.expected = {.should_fail = true};
        return descriptor;
    }();
    static constexpr CaseDescriptor plain = test_case("mark::plain", passes);
    static constexpr const CaseDescriptor* registry[] = {&expected_failure, &plain};
    struct Selecting {
        std::vector<std::string> args;
        std::string summary;
    };
    // Excluding should_fail cases counts them as filtered out, not as ignored.
    const Selecting cases[] = {
        {unstable({"--exclude-should-fail"}),
         "1 passed; 0 failed; 0 ignored; 0 measured; 1 filtered out"},
        // Runs as it always does: cases are on threads of this process already.
        {unstable({"--force-run-in-process"}),
         "2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"},
    };
    for (const Selecting& selecting : cases) {
        const auto result = run_in_process(registry, selecting.args, kUnlocked);
        // args.back() is the option under test, so it names the row in a failure.
        SCOPED_TRACE(selecting.args.back());
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("test result: ok. " + selecting.summary), std::string::npos)
            << result.out;
    }
}

// Past a critical time of 200 ms for certain; an empty case stays below it at any speed.
void sleeps_a_little() {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

constexpr CaseDescriptor kQuick = test_case("time::quick", passes);
constexpr CaseDescriptor kSlowUnit = test_case("time::slow", sleeps_a_little);
// An integration case, judged against ZEL_TEST_TIME_INTEGRATION rather than ZEL_TEST_TIME_UNIT, as
// the notes in EnsureTime show.
constexpr CaseDescriptor kSlowIntegration = [] {
    CaseDescriptor descriptor = test_case("time::slow_integration", sleeps_a_little);
    descriptor.kind = CaseKind::integration;
    return descriptor;
}();

// Durations hidden: "<T.TTTs>" and "ran for T.TTTs".
std::string without_durations(const std::string& report) {
    // Only the digits are replaced: "<0.251s>" becomes "<T.TTTs>", and the captured prefix is
    // kept.
    return std::regex_replace(normalised(report, true), std::regex(R"((<|ran for )\d+\.\d{3}s)"),
                              "$1T.TTTs");
}

TEST(ReportTime, EachOutcomeCarriesItsDurationPaintedByItsLevel) {
    static constexpr const CaseDescriptor* registry[] = {&kSlowUnit};
    // The escape codes that the xterm-256color description under ZEL_HARNESS_TERMINFO yields.
    const std::string green = "\x1b[32m", red = "\x1b[31m", yellow = "\x1b[33m",
                      reset = "\x1b(B\x1b[m";
    // The outcome word is green at every level; only the duration's colour changes.
    const std::string ok = "test time::slow ... " + green + "ok" + reset + " ";
    struct Level {
        std::string thresholds;
        std::string line;
    };
    // The thresholds are WARN_MS,CRITICAL_MS, and the case sleeps 250 ms. With a warning of 100000
    // the duration stays uncoloured. With 1,100000 it passes only the warning and is yellow. With
    // 1,2 it passes both limits and is red.
    const Level levels[] = {
        {"100000,200000", ok + "<T.TTTs>"},
        {"1,100000", ok + yellow + "<T.TTTs>" + reset},
        {"1,2", ok + red + "<T.TTTs>" + reset},
    };
    for (const Level& level : levels) {
        SCOPED_TRACE(level.thresholds);
        const auto result =
            run_in_process(registry, unstable({"--report-time", "--color", "always"}),
                           unlocked_with({{"TERM", "xterm-256color"},
                                          {"TERMINFO", ZEL_HARNESS_TERMINFO},
                                          {"ZEL_TEST_TIME_UNIT", level.thresholds}}));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(case_lines(without_durations(result.out)),
                  (std::vector<std::string>{level.line}));
    }

    // Without --color always, the same line has no escape codes.
    const auto plain = run_in_process(registry, unstable({"--report-time"}), kUnlocked);
    EXPECT_EQ(case_lines(without_durations(plain.out)),
              (std::vector<std::string>{"test time::slow ... ok <T.TTTs>"}));
}

TEST(EnsureTime, ACasePastTheCriticalTimeOfItsKindFails) {
    static constexpr const CaseDescriptor* registry[] = {&kQuick, &kSlowUnit, &kSlowIntegration};
    struct Limit {
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        std::vector<std::string> lines;
        std::string note;  // the failures section's note; empty when nothing fails
    };
    // With --report-time, limits far below 250 ms still let every case pass. With --ensure-time
    // and UNIT at 100,200, time::slow fails at its 0.200s limit while time::slow_integration keeps
    // its default. With INTEGRATION at 1,2, only the integration case fails, and UNIT is set high
    // enough that time::slow passes.
    const Limit cases[] = {
        // Reported but not enforced.
        {{"--report-time"},
         {{"ZEL_TEST_TIME_UNIT", "1,2"}},
         {"test time::quick ... ok <T.TTTs>", "test time::slow ... ok <T.TTTs>",
          "test time::slow_integration ... ok <T.TTTs>"},
         ""},
        // Enforced without being shown; an integration case keeps its own, default limit.
        {{"--ensure-time"},
         {{"ZEL_TEST_TIME_UNIT", "100,200"}},
         {"test time::quick ... ok", "test time::slow ... FAILED",
          "test time::slow_integration ... ok"},
         "---- time::slow stdout ----\n"
         "note: the case ran for T.TTTs, over its limit of 0.200s (the critical time of "
         "ZEL_TEST_TIME_UNIT)\n"},
        {{"--ensure-time"},
         {{"ZEL_TEST_TIME_INTEGRATION", "1,2"}, {"ZEL_TEST_TIME_UNIT", "60000,60000"}},
         {"test time::quick ... ok", "test time::slow ... ok",
          "test time::slow_integration ... FAILED"},
         "---- time::slow_integration stdout ----\n"
         "note: the case ran for T.TTTs, over its limit of 0.002s (the critical time of "
         "ZEL_TEST_TIME_INTEGRATION)\n"},
    };
    for (const Limit& limit : cases) {
        // The map's first key names the row. With two variables that key is
        // ZEL_TEST_TIME_INTEGRATION, which sorts first.
        SCOPED_TRACE(limit.args.front() + " " + limit.environment.begin()->first);
        std::vector<std::string> args = unstable(limit.args);
        // One thread keeps the case lines in registry order.
        args.insert(args.end(), {"--test-threads", "1"});
        const auto result = run_in_process(registry, args, unlocked_with(limit.environment));
        const std::string report = without_durations(result.out);
        // A note is expected exactly when some case fails, and such a run exits with 101.
        EXPECT_EQ(result.status, limit.note.empty() ? 0 : 101);
        EXPECT_EQ(case_lines(report), limit.lines);
        if (!limit.note.empty()) {
            EXPECT_NE(report.find(limit.note), std::string::npos) << report;
        }
    }
}

TEST(ReportTime, AMalformedThresholdVariableStopsTheRunBeforeItStarts) {
    static constexpr const CaseDescriptor* registry[] = {&kQuick};
    const std::string variables[] = {"ZEL_TEST_TIME_UNIT", "ZEL_TEST_TIME_INTEGRATION",
                                     "ZEL_TEST_TIME_DOC"};
    // Each value is refused: empty, not a number, one value, an empty half, a warning above the
    // critical time, three values, a negative, an oversized number, and a leading space.
    const std::string values[] = {"",       "fast",  "50",   "50,",           ",100",
                                  "100,50", "1,2,3", "-1,5", "5,99999999999", " 5,10"};
    for (const std::string& variable : variables) {
        for (const std::string& value : values) {
            SCOPED_TRACE(variable + "=" + value);
            for (const char* option : {"--report-time", "--ensure-time"}) {
                const auto result = run_in_process(registry, unstable({option}),
                                                   unlocked_with({{variable, value}}));
                // The run stops before any case starts, writing nothing to standard output.
                EXPECT_EQ(result.status, 101);
                EXPECT_EQ(result.out, "");
                // The failure message carries the calling thread's id and the source file that
                // checked the variable.
                EXPECT_NE(result.err.find("' (" + std::to_string(::gettid()) +
                                          ") failed at crates/zel-harness/src/time_limits.cpp:"),
                          std::string::npos)
                    << result.err;
                EXPECT_NE(result.err.find(":\n" + variable + " is \"" + value +
                                          "\", but it should be WARN_MS,CRITICAL_MS: two whole "
                                          "numbers of milliseconds, the first no larger than the "
                                          "second\n"),
                          std::string::npos)
                    << result.err;
            }
        }
    }
    // Read only when durations matter to a run.
    const std::map<std::string, std::string> malformed = {{"ZEL_TEST_TIME_UNIT", "fast"}};
    EXPECT_EQ(
        run_in_process(registry, unstable({"--report-time", "--list"}), unlocked_with(malformed))
            .status,
        0);
    EXPECT_EQ(run_in_process(registry, {}, malformed).status, 0);
}

}  // namespace
}  // namespace zel_harness
