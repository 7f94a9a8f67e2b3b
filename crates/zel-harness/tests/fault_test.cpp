// The runner as a whole process when its surroundings fail or strain it: standard output that
// breaks, a log file that cannot be written, a case that prints megabytes, and far more workers
// than processors. Each run ends with its exact status and error, and every line of the report
// that could be delivered is there.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "run_support.hpp"
#include "zel_test_support/process.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace zel_harness {
namespace {

using zel_test_support::Process;
using zel_test_support::StandardOutput;

Process run_fault_fixture(const std::vector<std::string>& args,
                          const std::vector<std::string>& environment = {},
                          StandardOutput standard_output = StandardOutput::file) {
    return zel_test_support::run_program(ZEL_HARNESS_FAULT_FIXTURE, args, environment,
                                         standard_output);
}

// What loud::megabytes prints.
std::string megabytes() {
    std::string text;
    char line[65];
    for (int number = 0; number < 65536; ++number) {
        std::snprintf(line, sizeof line, "line %05d %052d\n", number, 0);
        text += line;
    }
    return text;
}

const std::string kLoudReportStart =
    "\n"
    "running 1 test\n"
    "test loud::megabytes ... ok\n"
    "\n"
    "successes:\n"
    "\n"
    "---- loud::megabytes stdout ----\n";

TEST(Faults, ACaseThatPrintsMegabytesUnderCaptureKeepsEveryLine) {
    const Process process =
        run_fault_fixture({"--show-output", "--test-threads", "1", "loud::megabytes"});
    EXPECT_EQ(process.status, 0);
    EXPECT_EQ(process.err, "");
    // Up to the run's time, which changes from run to run.
    const std::string expected = kLoudReportStart + megabytes() +
                                 "\n\nsuccesses:\n    loud::megabytes\n" +
                                 testing::summary_line(true, 1, 0, 0, 300);
    EXPECT_EQ(process.out.find(expected.substr(0, expected.rfind("T.TTs"))), 0u);
}

TEST(Faults, StandardOutputThatBreaksEndsTheRunWithItsError) {
    struct Broken {
        StandardOutput target;
        int error;
    };
    const Broken cases[] = {
        {StandardOutput::closed, EBADF},
        // The reader takes the first bytes and leaves megabytes behind it unread.
        {StandardOutput::early_closed_pipe, EPIPE},
    };
    for (const Broken& broken : cases) {
        SCOPED_TRACE(broken.error);
        const Process process = run_fault_fixture(
            {"--show-output", "--test-threads", "1", "loud::megabytes"}, {}, broken.target);
        EXPECT_EQ(process.status, 101);
        EXPECT_EQ(process.err, testing::output_error_line(broken.error));
        // What arrived before the break is the start of the report, in order.
        EXPECT_EQ((kLoudReportStart + megabytes()).substr(0, process.out.size()), process.out);
    }
}

TEST(Faults, ALogFileOnAFullDeviceEndsTheRunWithItsError) {
    const Process process = run_fault_fixture({"--logfile", "/dev/full", "many::case_00"});
    EXPECT_EQ(process.status, 101);
    EXPECT_EQ(process.err, testing::output_error_line(ENOSPC));
    // The console report ends, and its summary does not claim success.
    EXPECT_EQ(process.out.find(testing::kLogfileWarning + "\nrunning 10 tests\n"), 0u);
    EXPECT_NE(process.out.find("\ntest result: FAILED. "), std::string::npos) << process.out;
}

// A file opened while standard output is closed gets its descriptor; the log file must not, or
// the report meant for standard output would land in it and the run would pass for a success.
TEST(Faults, WithStandardOutputClosedTheReportStaysOutOfTheLogFile) {
    const zel_test_support::TempDir dir;
    const std::string log = (dir.path() / "run.log").string();
    const Process process = run_fault_fixture(
        {"-Z", "unstable-options", "--format", "json", "--logfile", log, "many::case_000"},
        {"ZEL_UNSTABLE=1"}, StandardOutput::closed);
    EXPECT_EQ(process.status, 101);
    EXPECT_EQ(process.err, testing::kLogfileWarning + "\n" + testing::output_error_line(EBADF));
    std::ifstream file(log);
    const std::string logged{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(logged.find("event"), std::string::npos) << logged;
}

TEST(Faults, HundredsOfCasesOnFarMoreWorkersThanProcessorsAreEachReportedOnce) {
    const std::vector<std::string> ways[] = {
        {"--test-threads", "100000"},
        {},
    };
    for (const std::vector<std::string>& way : ways) {
        SCOPED_TRACE(::testing::PrintToString(way));
        std::vector<std::string> args = way;
        args.emplace_back("many::");
        const Process process = run_fault_fixture(
            args, way.empty() ? std::vector<std::string>{"ZEL_TEST_THREADS=100000"}
                              : std::vector<std::string>{});
        EXPECT_EQ(process.status, 0);
        EXPECT_EQ(process.err, "");
        EXPECT_EQ(process.out.find("\nrunning 300 tests\n"), 0u);
        char line[64];
        for (int number = 0; number < 300; ++number) {
            std::snprintf(line, sizeof line, "\ntest many::case_%03d ... ok\n", number);
            const std::size_t first = process.out.find(line);
            ASSERT_NE(first, std::string::npos) << line;
            EXPECT_EQ(process.out.find(line, first + 1), std::string::npos) << line;
        }
        EXPECT_NE(testing::normalised(process.out).find(testing::summary_line(true, 300, 0, 0, 1)),
                  std::string::npos);
    }
}

// The command-line fuzzer drives the runner in process; only a real process shows how the run
// ends through the start routine: by its exit status, never by a signal.
TEST(Faults, RandomCommandLinesEndWithStatus0Or101) {
    const std::vector<std::string> tokens = {"--include-ignored",
                                             "--ignored",
                                             "--test",
                                             "--bench",
                                             "--list",
                                             "-h",
                                             "--no-capture",
                                             "--test-threads",
                                             "--skip",
                                             "-q",
                                             "--exact",
                                             "--color",
                                             "--format",
                                             "--show-output",
                                             "-Z",
                                             "--report-time",
                                             "--fail-fast",
                                             "--shuffle-seed",
                                             "--",
                                             "-",
                                             "=",
                                             "--color=never",
                                             "--format=terse",
                                             "--list=yes",
                                             "-qZ",
                                             "--frobnicate",
                                             "0",
                                             "1",
                                             "64",
                                             "-1",
                                             "18446744073709551616",
                                             "always",
                                             "terse",
                                             "json",
                                             "unstable-options",
                                             "many::case_001",
                                             "case_00",
                                             "\xff\xfe",
                                             "",
                                             std::string(100000, 'x')};
    const std::vector<std::string> variables = {
        "ZEL_TEST_THREADS",  "ZEL_TEST_NOCAPTURE", "ZEL_UNSTABLE", "ZEL_BACKTRACE", "TERM",
        "ZEL_TEST_TIME_UNIT"};
    const std::vector<std::string> values = {"0", "1", "3", "abc", "", "xterm", "10,20"};
    std::mt19937 random(20261217);
    const auto any = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    for (int run = 0; run < 200; ++run) {
        // A few cases at most, whatever the random part selects.
        std::vector<std::string> args = {"--skip", "loud", "many::case_00"};
        for (int count = std::uniform_int_distribution(0, 6)(random); count > 0; --count) {
            args.push_back(any(tokens));
        }
        std::vector<std::string> environment;
        for (const std::string& variable : variables) {
            if (random() % 3 == 0) {
                environment.push_back(variable + "=" + any(values));
            }
        }
        SCOPED_TRACE(::testing::PrintToString(args) + ::testing::PrintToString(environment));
        const Process process = run_fault_fixture(args, environment);
        ASSERT_TRUE(process.status == 0 || process.status == 101) << process.status;
        if (process.err.starts_with("error: ")) {
            EXPECT_EQ(process.status, 101);
            EXPECT_EQ(process.out, "");
            EXPECT_EQ(process.err.find('\n'), process.err.size() - 1) << process.err;
        }
    }
}

}  // namespace
}  // namespace zel_harness
