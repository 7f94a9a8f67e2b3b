// Cases that end the whole process, by a fatal signal or by a call of exit: the process cannot go
// on, but each report says which case ended it, closes as a failed run, and the exit status never
// reads as success.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "python_parser.hpp"
#include "run_support.hpp"
#include "zel_test_support/process.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace zel_harness {
namespace {

using testing::normalised;
using testing::python_reading;
using zel_test_support::Process;

struct Ending {
    std::string name;    // the fixture case that ends the process
    std::string reason;  // as the reports give it
    int status;
};

const Ending kEndings[] = {
    {"late::aborts", "signal " + std::to_string(SIGABRT) + " (SIGABRT)", 128 + SIGABRT},
    {"late::exits", "a call of exit", 101},
    {"late::overflows_stack", "signal " + std::to_string(SIGSEGV) + " (SIGSEGV)", 128 + SIGSEGV},
};

// A serial run of fixture::passing, then the ending case, with the log file at `log`.
Process run_ending(const Ending& ending, const std::string& format, const std::string& log) {
    return zel_test_support::run_program(
        ZEL_HARNESS_FIXTURE,
        {"-Z", "unstable-options", "--format", format, "--test-threads", "1", "--logfile", log,
         "--exact", "fixture::passing", ending.name},
        // Under a sanitizer, a fault is still the guard's to report, not the sanitizer's.
        {"ZEL_HARNESS_FIXTURE_ENDS_PROCESS=1", "ZEL_UNSTABLE=1", "ASAN_OPTIONS=handle_segv=0",
         "TSAN_OPTIONS=handle_segv=0"});
}

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

constexpr std::string_view kJsonEvents = R"(
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    event = json.loads(line)
    event.pop("seconds", None)
    print(json.dumps(event, sort_keys=True))
)";

constexpr std::string_view kJunitCases = R"(
import sys, xml.etree.ElementTree as tree
suite = tree.parse(sys.argv[1]).getroot().find("testsuite")
print(suite.get("tests"), suite.get("failures"))
for case in suite.iter("testcase"):
    print(case.get("classname"), case.get("name"), case.findtext("failure"))
)";

TEST(ProcessEnd, ACaseThatEndsTheProcessIsReportedFailedInEveryReport) {
    const zel_test_support::TempDir dir;
    const std::string log = (dir.path() / "run.log").string();
    for (const Ending& ending : kEndings) {
        SCOPED_TRACE(ending.name);
        const std::string error = "error: the process ended with " + ending.reason +
                                  " while the case " + ending.name + " ran\n";
        const std::string failure =
            "the process ended with " + ending.reason + " while the case ran";
        const std::string warning = "warning: `--logfile` is deprecated";

        const Process pretty = run_ending(ending, "pretty", log);
        EXPECT_EQ(pretty.status, ending.status);
        EXPECT_EQ(pretty.err, error);
        EXPECT_EQ(normalised(pretty.out),
                  warning + "\nrunning 2 tests\ntest fixture::passing ... ok\ntest " + ending.name +
                      " ... FAILED\n\nfailures:\n\nfailures:\n    " + ending.name +
                      "\n\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 3 "
                      "filtered out; finished in T.TTs\n\n");
        EXPECT_EQ(read_file(log), "ok fixture::passing\nfailed " + ending.name + "\n");

        const Process json = run_ending(ending, "json", log);
        EXPECT_EQ(json.status, ending.status);
        EXPECT_EQ(json.err, warning + "\n" + error);
        EXPECT_EQ(python_reading(kJsonEvents, json.out),
                  "{\"case_count\": 2, \"event\": \"run_started\"}\n"
                  "{\"event\": \"case_started\", \"name\": \"fixture::passing\"}\n"
                  "{\"event\": \"case_finished\", \"name\": \"fixture::passing\", \"outcome\": "
                  "\"passed\"}\n"
                  "{\"event\": \"case_started\", \"name\": \"" +
                      ending.name +
                      "\"}\n"
                      "{\"event\": \"case_finished\", \"failure\": \"" +
                      failure + "\", \"name\": \"" + ending.name +
                      "\", \"outcome\": \"failed\"}\n"
                      "{\"event\": \"run_finished\", \"failed\": 1, \"filtered_out\": 3, "
                      "\"ignored\": 0, \"measured\": 0, \"outcome\": \"failed\", \"passed\": 1}\n");

        const Process junit = run_ending(ending, "junit", log);
        EXPECT_EQ(junit.status, ending.status);
        EXPECT_EQ(junit.err, warning + "\n" + error);
        EXPECT_EQ(
            python_reading(kJunitCases, junit.out),
            "2 1\nfixture passing None\nlate " + ending.name.substr(6) + " " + failure + "\n");
    }
}

// A lone case found to run alone only after it started is named then, and its ending does not name
// it again.
TEST(ProcessEnd, ALoneCaseNamedWhileItRanIsNamedOnceInTheEnding) {
    const testing::OnOneProcessor pinned;
    const Process process =
        zel_test_support::run_program(ZEL_HARNESS_FIXTURE, {"--exact", "late::sleeps_then_aborts"},
                                      {"ZEL_HARNESS_FIXTURE_ENDS_PROCESS=1"});
    EXPECT_EQ(process.status, 128 + SIGABRT);
    EXPECT_EQ(
        normalised(process.out),
        "\nrunning 1 test\ntest late::sleeps_then_aborts ... FAILED\n\nfailures:\n\nfailures:\n"
        "    late::sleeps_then_aborts\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 "
        "measured; 4 filtered out; finished in T.TTs\n\n");
}

// Without a case running, nothing is blamed: a listing and a finished run end as they always do.
TEST(ProcessEnd, ARunThatEndsNormallyKeepsItsStatus) {
    const Process listing = zel_test_support::run_program(ZEL_HARNESS_FIXTURE, {"--list", "late::"},
                                                          {"ZEL_HARNESS_FIXTURE_ENDS_PROCESS=1"});
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.out,
              "late::aborts: test\nlate::exits: test\nlate::overflows_stack: test\n"
              "late::sleeps_then_aborts: test\n\n4 tests, 0 benchmarks\n");
    const Process passing = zel_test_support::run_program(ZEL_HARNESS_FIXTURE, {"fixture::passing"},
                                                          {"ZEL_HARNESS_FIXTURE_ENDS_PROCESS=1"});
    EXPECT_EQ(passing.status, 0);
    EXPECT_EQ(passing.err, "");
}

}  // namespace
}  // namespace zel_harness
