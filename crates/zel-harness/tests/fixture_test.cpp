// The fixture program run as a subprocess: what reaches its standard streams, and its exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "run_support.hpp"
#include "zel_test_support/process.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace zel_harness {
namespace {

using testing::kBacktraceHint;
using testing::normalised;
using testing::summary_line;
using testing::without_places;
using zel_test_support::Process;
using zel_test_support::StandardOutput;

// Runs the fixture with `args` and nothing in its environment but `environment`.
Process run_fixture(const std::vector<std::string>& args,
                    const std::vector<std::string>& environment = {},
                    StandardOutput stdout_target = StandardOutput::file) {
    // Standard output goes to a file unless the test picks another target, such as a full device
    // or a broken pipe, to make the run's writes fail.
    return zel_test_support::run_program(ZEL_HARNESS_FIXTURE, args, environment, stdout_target);
}

// "line:column" of the first character of `text` in the fixture's source.
std::string place_in_fixture(const std::string& text) {
    // Reading the fixture's own source keeps expected places right when that file is edited,
    // rather than fixing numbers in the test.
    std::ifstream source(ZEL_HARNESS_SOURCE_DIR "/tests/fixture_main.cpp");
    std::string line;
    for (int number = 1; std::getline(source, line); ++number) {
        if (const std::size_t column = line.find(text); column != std::string::npos) {
            return std::to_string(number) + ":" + std::to_string(column + 1);
        }
    }
    // A missing text fails the test but still returns an empty place, so the caller's comparison
    // fails too instead of going on with a wrong place.
    ADD_FAILURE() << text << " is not in the fixture";
    return "";
}

// --exact selects only the named case. The expected filtered-out count of 9 is the 10 cases of
// this registry less the one selected.
TEST(Fixture, AFailingCaseIsReportedWholeWithThePlaceOfItsCheck) {
    const Process process = run_fixture({"fixture::failing_equality", "--exact"});
    EXPECT_EQ(process.status, 101);
    EXPECT_EQ(process.err, "");
    // normalised hides the thread id as TID but keeps line:column, so the place is looked up in
    // the source. The extra check arguments "random case " and 17 are joined with no separator,
    // and what the case printed before the check comes first in its stdout block.
    EXPECT_EQ(normalised(process.out),
              "\n"
              "running 1 test\n"
              "test fixture::failing_equality ... FAILED\n"
              "\n"
              "failures:\n"
              "\n"
              "---- fixture::failing_equality stdout ----\n"
              "before the check\n"
              "\n"
              "thread 'fixture::failing_equality' (TID) failed at "
              "crates/zel-harness/tests/fixture_main.cpp:" +
                  place_in_fixture("ZEL_CHECK_EQ(2 + 2, 5") +
                  ":\n"
                  "equality check failed: random case 17\n"
                  "  left: 4\n"
                  " right: 5\n" +
                  std::string(kBacktraceHint) +
                  "\n"
                  "\n"
                  "failures:\n"
                  "    fixture::failing_equality\n" +
                  summary_line(false, 0, 1, 0, 9));
}

// With one worker the cases run and report in name order. The hint appears once, after the first
// failure's report only.
TEST(Fixture, AWholeRunReportsEveryCaseBeforeItFails) {
    const Process process = run_fixture({"--test-threads", "1"});
    EXPECT_EQ(process.status, 101);
    EXPECT_EQ(process.err, "");
    // without_places also hides line:column as L:C. The counts trace as 4 passed (passing,
    // printing, should_fail_and_fails, slow), 4 failed, 2 ignored and 0 filtered out.
    // should_fail_and_fails passes because its failure message contains "expected failure", and
    // throwing is reported with its exception's message.
    EXPECT_EQ(without_places(process.out),
              std::string("\n"
                          "running 10 tests\n"
                          "test fixture::failing_assertion ... FAILED\n"
                          "test fixture::failing_equality ... FAILED\n"
                          "test fixture::ignored ... ignored\n"
                          "test fixture::ignored_with_reason ... ignored, needs a network\n"
                          "test fixture::passing ... ok\n"
                          "test fixture::printing ... ok\n"
                          "test fixture::should_fail_and_fails ... ok\n"
                          "test fixture::should_fail_but_passes ... FAILED\n"
                          "test fixture::slow ... ok\n"
                          "test fixture::throwing ... FAILED\n"
                          "\n"
                          "failures:\n"
                          "\n"
                          "---- fixture::failing_assertion stdout ----\n"
                          "\n"
                          "thread 'fixture::failing_assertion' (TID) failed at "
                          "crates/zel-harness/tests/fixture_main.cpp:L:C:\n"
                          "assertion failed: 1 + 1 == 3\n") +
                  std::string(kBacktraceHint) +
                  "\n"
                  "---- fixture::failing_equality stdout ----\n"
                  "before the check\n"
                  "\n"
                  "thread 'fixture::failing_equality' (TID) failed at "
                  "crates/zel-harness/tests/fixture_main.cpp:L:C:\n"
                  "equality check failed: random case 17\n"
                  "  left: 4\n"
                  " right: 5\n"
                  "\n"
                  "---- fixture::should_fail_but_passes stdout ----\n"
                  "note: the case is marked should_fail, but it passed\n"
                  "\n"
                  "---- fixture::throwing stdout ----\n"
                  "\n"
                  "thread 'fixture::throwing' (TID) failed at "
                  "crates/zel-harness/tests/fixture_main.cpp:L:C:\n"
                  "index 7 is out of range\n"
                  "\n"
                  "\n"
                  "failures:\n"
                  "    fixture::failing_assertion\n"
                  "    fixture::failing_equality\n"
                  "    fixture::should_fail_but_passes\n"
                  "    fixture::throwing\n" +
                  summary_line(false, 4, 4, 2, 0));
}

TEST(Fixture, WithoutCaptureCasesPrintStraightToTheConsoleAsTheyRun) {
    const std::vector<std::string> selection = {"--test-threads", "1", "fixture::printing",
                                                "fixture::failing_assertion"};
    // Without capture, a case's standard output lands between its name and its status. The
    // failures section keeps its headings and the name list but holds no stdout blocks. The 8
    // filtered out are the 10 cases less the 2 selected.
    const std::string uncaptured_out =
        "\n"
        "running 2 tests\n"
        "test fixture::failing_assertion ... FAILED\n"
        "test fixture::printing ... printed to stdout\n"
        "printed by a helper thread\n"
        "ok\n"
        "\n"
        "failures:\n"
        "\n"
        "failures:\n"
        "    fixture::failing_assertion\n" +
        summary_line(false, 1, 1, 0, 8);
    // The failure report goes to standard error here, after the hint, together with what the
    // printing case wrote to stderr and clog; the helper thread's line stays on standard output.
    const std::string uncaptured_err = std::string(
                                           "\nthread 'fixture::failing_assertion' (TID) failed at "
                                           "crates/zel-harness/tests/fixture_main.cpp:L:C:\n"
                                           "assertion failed: 1 + 1 == 3\n") +
                                       std::string(kBacktraceHint) +
                                       "printed to stderr\nprinted to clog\n";
    struct Way {
        std::vector<std::string> options;
        std::vector<std::string> environment;
        bool captured;
    };
    // "1" in ZEL_TEST_NOCAPTURE turns capture off and "0" keeps it on. Both spellings of the
    // option turn it off.
    const Way ways[] = {
        {{"--no-capture"}, {}, false},
        {{"--nocapture"}, {}, false},
        {{}, {"ZEL_TEST_NOCAPTURE=1"}, false},
        {{}, {"ZEL_TEST_NOCAPTURE=0"}, true},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(::testing::PrintToString(way.options) +
                     ::testing::PrintToString(way.environment));
        // Options go before the selection. The output lists failing_assertion before printing even
        // though printing is selected first, so order follows names, not the command line.
        std::vector<std::string> args = way.options;
        args.insert(args.end(), selection.begin(), selection.end());
        const Process process = run_fixture(args, way.environment);
        EXPECT_EQ(process.status, 101);
        // With capture on, the failure report stays in standard output under the case's stdout
        // block, and nothing reaches standard error.
        if (way.captured) {
            EXPECT_EQ(process.err, "");
            EXPECT_NE(process.out.find("---- fixture::failing_assertion stdout ----"),
                      std::string::npos);
        } else {
            EXPECT_EQ(without_places(process.out), uncaptured_out);
            EXPECT_EQ(without_places(process.err), uncaptured_err);
        }
    }
}

// Without capture the console shows when the name goes out: as the case starts only at a limit
// of 1.
TEST(Fixture, ALoneCaseIsReportedInTheFormOfItsLimit) {
    const std::string printed = "printed to stdout\nprinted by a helper thread\n";
    struct Run {
        std::string limit;
        std::string lines;
    };
    // At a limit of 1 the name goes out before the case runs, so the case's output follows the
    // name on the same line. At 4 the name and status go out together after the case, so its
    // output comes first.
    const Run runs[] = {
        {"1", "test fixture::printing ... " + printed + "ok\n"},
        {"4", printed + "test fixture::printing ... ok\n"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE("--test-threads " + run.limit);
        const Process process = run_fixture(
            {"--no-capture", "--test-threads", run.limit, "--exact", "fixture::printing"});
        EXPECT_EQ(process.status, 0);
        // The 9 filtered out are the 10 cases less the one picked with --exact.
        EXPECT_EQ(normalised(process.out),
                  "\nrunning 1 test\n" + run.lines + summary_line(true, 1, 0, 0, 9));
    }
}

TEST(Fixture, ShowOutputShowsWhatPassingCasesPrinted) {
    const Process process = run_fixture({"--show-output", "fixture::printing"});
    EXPECT_EQ(process.status, 0);
    // With capture, stdout, stderr, clog and the helper thread all feed one buffer, shown under
    // successes in the order written. A blank line then closes the block before the list of
    // passing names.
    EXPECT_NE(process.out.find("\nsuccesses:\n\n---- fixture::printing stdout ----\n"
                               "printed to stdout\nprinted to stderr\nprinted to clog\n"
                               "printed by a helper thread\n\n\nsuccesses:\n"
                               "    fixture::printing\n"),
              std::string::npos)
        << process.out;
}

TEST(Fixture, OutputErrorsEndTheRunWithStatus101) {
    struct Broken {
        std::vector<std::string> args;
        StandardOutput target;
        int error;
    };
    const zel_test_support::TempDir dir;
    // The log's directory does not exist, so the failure comes from opening the log, with ENOENT,
    // rather than from a write.
    const std::string missing_log = (dir.path() / "no-such-directory" / "run.log").string();
    // --list writes to standard output too, so a full device fails it as it fails a run. Writing
    // to a pipe that has no reader gives EPIPE.
    const Broken cases[] = {
        {{"fixture::passing"}, StandardOutput::full_device, ENOSPC},
        {{"--list"}, StandardOutput::full_device, ENOSPC},
        {{"fixture::passing"}, StandardOutput::closed_pipe, EPIPE},
        {{"--logfile", missing_log, "fixture::passing"}, StandardOutput::file, ENOENT},
    };
    for (const Broken& broken : cases) {
        SCOPED_TRACE(::testing::PrintToString(broken.args));
        const Process process = run_fixture(broken.args, {}, broken.target);
        EXPECT_EQ(process.status, 101);
        // Standard error holds exactly the one line that names the error, and the status is 101
        // whichever write failed.
        EXPECT_EQ(process.err, testing::output_error_line(broken.error));
    }
}

TEST(Fixture, BacktracesReplaceTheHintWhenAskedFor) {
    // ZEL_BACKTRACE=1 requests a backtrace, so the report carries the frames instead of the hint.
    const Process process = run_fixture({"fixture::failing_assertion"}, {"ZEL_BACKTRACE=1"});
    EXPECT_EQ(process.status, 101);
    // The variable's name appears nowhere, which shows that the hint naming it was left out.
    EXPECT_EQ(process.out.find("ZEL_BACKTRACE"), std::string::npos);
    const std::size_t backtrace = process.out.find("assertion failed: 1 + 1 == 3\nbacktrace:\n");
    ASSERT_NE(backtrace, std::string::npos) << process.out;
    // Searching from the "backtrace:" line on requires the failing case's own function among the
    // frames, not merely somewhere in the report.
    EXPECT_NE(process.out.find("fixture::failing_assertion()", backtrace), std::string::npos)
        << process.out;
}

// A variable that the run reads before it starts and finds malformed stops the main thread with a
// failure report that names it; a run that does not need it never reads it.
TEST(Fixture, AMalformedVariableStopsTheMainThread) {
    struct Malformed {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::string report;  // the start of standard error
    };
    // The time unit is read only because --report-time is given, which needs -Z unstable-options
    // and ZEL_UNSTABLE=1. Its report is compared only up to the quoted value, leaving the rest of
    // that message unchecked.
    const Malformed cases[] = {
        {{"fixture::passing"},
         {"ZEL_TEST_THREADS=abc"},
         "\nthread 'main' (TID) failed at crates/zel-harness/src/worker_limit.cpp:L:C:\n"
         "ZEL_TEST_THREADS is \"abc\", but it should be a positive integer\n" +
             std::string(kBacktraceHint)},
        {{"-Z", "unstable-options", "--report-time", "fixture::passing"},
         {"ZEL_UNSTABLE=1", "ZEL_TEST_TIME_UNIT=fast"},
         "\nthread 'main' (TID) failed at crates/zel-harness/src/time_limits.cpp:L:C:\n"
         "ZEL_TEST_TIME_UNIT is \"fast\""},
    };
    for (const Malformed& malformed : cases) {
        SCOPED_TRACE(::testing::PrintToString(malformed.environment));
        const Process process = run_fixture(malformed.args, malformed.environment);
        EXPECT_EQ(process.status, 101);
        EXPECT_EQ(process.out, "");
        // rfind from position 0 tests a prefix: standard error must start with the report, and a
        // backtrace hint or more may follow.
        EXPECT_EQ(without_places(process.err).rfind(malformed.report, 0), 0u) << process.err;
        // Listing needs neither.
        EXPECT_EQ(run_fixture({"--list"}, malformed.environment).status, 0);
    }
    // A well-formed value of 2 lets the same selection pass, so the failures above come from the
    // malformed value and not from the variable being set.
    EXPECT_EQ(run_fixture({"fixture::passing"}, {"ZEL_TEST_THREADS=2"}).status, 0);
}

TEST(Fixture, ExitStatusAndStreamsFollowTheOutcome) {
    // TERMINFO points the fixture at the terminal description named by ZEL_HARNESS_TERMINFO, so
    // the escape sequences expected below do not depend on the host's own database.
    const std::string terminfo = "TERMINFO=" ZEL_HARNESS_TERMINFO;
    struct Outcome {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
        std::string out_contains;  // empty: nothing on standard output
        std::string err;
    };
    // --ignored runs just the two ignored cases, which pass, while --bench runs none of the 10 and
    // counts them all ignored. "fixture::p" selects by substring, matching passing and printing.
    // An unknown option prints one error line and nothing on standard output. The same terminal
    // without --color gives plain "ok", as standard output is a file here.
    const Outcome cases[] = {
        {{"fixture::passing"}, {}, 0, "test result: ok. 1 passed", ""},
        {{"--ignored"}, {}, 0, "test result: ok. 2 passed; 0 failed; 0 ignored", ""},
        {{"--bench"}, {}, 0, "test result: ok. 0 passed; 0 failed; 10 ignored", ""},
        {{"--list", "-q", "fixture::p"},
         {},
         0,
         "fixture::passing: test\nfixture::printing: test\n",
         ""},
        {{"--help"}, {}, 0, std::string("Usage: ") + ZEL_HARNESS_FIXTURE + " [OPTIONS]", ""},
        {{"fixture::failing_assertion"}, {}, 101, "test result: FAILED. 0 passed; 1 failed", ""},
        {{"--frobnicate"}, {}, 101, "", "error: Unrecognized option: 'frobnicate'\n"},
        {{"--color", "always", "fixture::passing"},
         {"TERM=xterm-256color", terminfo},
         0,
         "test fixture::passing ... \x1b[32mok\x1b(B\x1b[m\n",
         ""},
        {{"fixture::passing"},
         {"TERM=xterm-256color", terminfo},
         0,
         "test fixture::passing ... ok\n",
         ""},
    };
    for (const Outcome& outcome : cases) {
        SCOPED_TRACE(::testing::PrintToString(outcome.args));
        const Process process = run_fixture(outcome.args, outcome.environment);
        EXPECT_EQ(process.status, outcome.status);
        EXPECT_EQ(process.err, outcome.err);
        // An empty expectation requires standard output to be wholly empty, not merely to contain
        // an empty string, which any output would.
        if (outcome.out_contains.empty()) {
            EXPECT_EQ(process.out, "");
        } else {
            EXPECT_NE(process.out.find(outcome.out_contains), std::string::npos) << process.out;
        }
    }
}

}  // namespace
}  // namespace zel_harness
