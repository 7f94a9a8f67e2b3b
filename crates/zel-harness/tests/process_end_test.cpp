// Cases that end the whole process, by a signal raised in them or sent from outside, or by a call
// of exit: the process cannot go on, but each report says which cases were running, closes as a
// failed run, and the exit status never reads as success.
#include <gtest/gtest.h>

#include <algorithm>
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

// The fixture's registry when it runs the cases that end the process.
const std::vector<std::string> kEndingRegistry = {"fixture::passing",
                                                  "late::aborts",
                                                  "late::aborts_once_named",
                                                  "late::exits",
                                                  "late::overflows_stack",
                                                  "late::raises_a_signal",
                                                  "late::signalled_from_outside",
                                                  "late::waits_for_a_signal"};

// Builds the reason as the reports give it. For example, 15 and "SIGTERM" give "signal 15
// (SIGTERM)".
std::string signal_reason(int number, const std::string& name) {
    return "signal " + std::to_string(number) + " (" + name + ")";
}

// A run of fixture::passing, then the cases that end the process.
struct Ending {
    // Case names in the order they start, after fixture::passing.
    std::vector<std::string> cases;  // in the order they start
    std::string reason;              // as the reports give it
    // The exit status expected from the fixture: 128 plus the signal number for a signal, and 101
    // for a call of exit.
    int status;
    // Extra "NAME=value" entries, added after the ones `run_ending` always sets.
    std::vector<std::string> environment = {};
    // The value for `--test-threads`. With "1" the cases run one after another.
    std::string threads = "1";
};

// Builds the arguments as the given options, then `--test-threads`, then `--exact` with
// fixture::passing, then the ending cases. With `--exact` each name selects only itself, so every
// other registry name counts as filtered out.
Process run_ending(const Ending& ending, const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--test-threads", ending.threads, "--exact", "fixture::passing"});
    args.insert(args.end(), ending.cases.begin(), ending.cases.end());
    // `ZEL_HARNESS_FIXTURE_ENDS_PROCESS=1` makes the fixture use the registry listed above, and
    // `ZEL_UNSTABLE=1` lets any `-Z` in `options` pass.
    std::vector<std::string> environment = {
        "ZEL_HARNESS_FIXTURE_ENDS_PROCESS=1", "ZEL_UNSTABLE=1",
        // Under a sanitizer, a fault is still the guard's to report, not the sanitizer's.
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0",
        "TSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};
    environment.insert(environment.end(), ending.environment.begin(), ending.environment.end());
    return zel_test_support::run_program(ZEL_HARNESS_FIXTURE, args, environment);
}

// The line on standard error that says which cases were running when the process ended.
std::string error_line(const Ending& ending) {
    // One case reads "the case a". Two cases read "the cases a and b", and three read "the cases
    // a, b and c": commas between names, with " and " before the last.
    std::string who = ending.cases.size() == 1 ? "the case " : "the cases ";
    for (std::size_t index = 0; index < ending.cases.size(); ++index) {
        who += (index == 0                         ? ""
                : index + 1 == ending.cases.size() ? " and "
                                                   : ", ") +
               ending.cases[index];
    }
    return "error: the process ended with " + ending.reason + " while " + who + " ran\n";
}

// The pretty report of the run, with `warning` in front.
std::string pretty_report(const Ending& ending, const std::string& warning = "") {
    // The test count includes fixture::passing, so one ending case gives "running 2 tests". The
    // failure rows follow the order in which the cases started, but the list under the second
    // "failures:" is sorted.
    std::string report = warning + "\nrunning " + std::to_string(ending.cases.size() + 1) +
                         " tests\ntest fixture::passing ... ok\n";
    for (const std::string& name : ending.cases) {
        report += "test " + name + " ... FAILED\n";
    }
    report += "\nfailures:\n\nfailures:\n";
    std::vector<std::string> sorted = ending.cases;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) {
        report += "    " + name + "\n";
    }
    // The last number is the filtered-out count. With 8 registry names and one ending case it is 8
    // − 1 − 1 = 6.
    return report + testing::summary_line(
                        false, 1, static_cast<int>(ending.cases.size()), 0,
                        static_cast<int>(kEndingRegistry.size() - ending.cases.size() - 1));
}

// Returns an empty string when the file cannot be opened, because the stream then yields no
// characters.
std::string read_file(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Drops "seconds" from each event and sorts the keys, so timing and key order do not affect the
// comparison.
constexpr std::string_view kJsonEvents = R"(
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    event = json.loads(line)
    event.pop("seconds", None)
    print(json.dumps(event, sort_keys=True))
)";

// Prints the suite's test and failure counts, then each case's classname, name and failure text. A
// passing case has no failure element and prints None.
constexpr std::string_view kJunitCases = R"(
import sys, xml.etree.ElementTree as tree
suite = tree.parse(sys.argv[1]).getroot().find("testsuite")
print(suite.get("tests"), suite.get("failures"))
for case in suite.iter("testcase"):
    print(case.get("classname"), case.get("name"), case.findtext("failure"))
)";

std::string json_started(const std::string& name) {
    return "{\"event\": \"case_started\", \"name\": \"" + name + "\"}\n";
}

TEST(ProcessEnd, TheCasesRunningWhenTheProcessEndsAreReportedFailedInEveryReport) {
    // Tells the fixture which signal to raise in a case or send to the process.
    const std::string term = "ZEL_HARNESS_FIXTURE_SIGNAL=" + std::to_string(SIGTERM);
    // A call of exit reports 101 and no signal. The last entry runs two workers, so both cases are
    // running when the signal arrives from outside.
    const Ending endings[] = {
        {{"late::aborts"}, signal_reason(SIGABRT, "SIGABRT"), 128 + SIGABRT},
        {{"late::exits"}, "a call of exit", 101},
        {{"late::overflows_stack"}, signal_reason(SIGSEGV, "SIGSEGV"), 128 + SIGSEGV},
        {{"late::raises_a_signal"}, signal_reason(SIGTERM, "SIGTERM"), 128 + SIGTERM, {term}},
        {{"late::signalled_from_outside"},
         signal_reason(SIGTERM, "SIGTERM"),
         128 + SIGTERM,
         {term}},
        // Sent to the process, the signal stops every case that runs.
        {{"late::signalled_from_outside", "late::waits_for_a_signal"},
         signal_reason(SIGTERM, "SIGTERM"),
         128 + SIGTERM,
         {term, "ZEL_HARNESS_FIXTURE_BESIDE=1"},
         "2"},
    };
    // All four report forms write to the same log path, but the log is read only right after the
    // pretty run.
    const zel_test_support::TempDir dir;
    const std::string log = (dir.path() / "run.log").string();
    const std::string warning = testing::kLogfileWarning;
    for (const Ending& ending : endings) {
        SCOPED_TRACE(::testing::PrintToString(ending.cases));
        // `-Z unstable-options` is passed in every form, because json and junit are refused
        // without it.
        const auto run = [&](const std::string& format) {
            return run_ending(ending,
                              {"-Z", "unstable-options", "--format", format, "--logfile", log});
        };
        // Each failed case's message says "the case" in the singular, even when two cases were
        // running.
        const std::string failure =
            "the process ended with " + ending.reason + " while the case ran";

        const Process pretty = run("pretty");
        EXPECT_EQ(pretty.status, ending.status);
        EXPECT_EQ(pretty.err, error_line(ending));
        EXPECT_EQ(normalised(pretty.out), pretty_report(ending, warning));
        std::string log_lines = "ok fixture::passing\n";
        for (const std::string& name : ending.cases) {
            log_lines += "failed " + name + "\n";
        }
        EXPECT_EQ(read_file(log), log_lines);

        const Process json = run("json");
        EXPECT_EQ(json.status, ending.status);
        // The json and junit forms put the log-file warning on standard error, while the pretty
        // form puts it at the head of its report.
        EXPECT_EQ(json.err, warning + "\n" + error_line(ending));
        // The second case starts on the worker that fixture::passing leaves.
        const std::string passed =
            "{\"event\": \"case_finished\", \"name\": \"fixture::passing\", \"outcome\": "
            "\"passed\"}\n";
        std::string events = "{\"case_count\": " + std::to_string(ending.cases.size() + 1) +
                             ", \"event\": \"run_started\"}\n" + json_started("fixture::passing");
        // With one worker, fixture::passing finishes before the ending case starts. With two, the
        // first ending case starts beside it.
        events += ending.cases.size() == 1
                      ? passed + json_started(ending.cases[0])
                      : json_started(ending.cases[0]) + passed + json_started(ending.cases[1]);
        for (const std::string& name : ending.cases) {
            events += "{\"event\": \"case_finished\", \"failure\": \"" + failure +
                      "\", \"name\": \"" + name + "\", \"outcome\": \"failed\"}\n";
        }
        events +=
            "{\"event\": \"run_finished\", \"failed\": " + std::to_string(ending.cases.size()) +
            ", \"filtered_out\": " +
            std::to_string(kEndingRegistry.size() - ending.cases.size() - 1) +
            ", \"ignored\": 0, \"measured\": 0, \"outcome\": \"failed\", \"passed\": 1}\n";
        EXPECT_EQ(python_reading(kJsonEvents, json.out), events);

        const Process junit = run("junit");
        EXPECT_EQ(junit.status, ending.status);
        EXPECT_EQ(junit.err, warning + "\n" + error_line(ending));
        // The first line holds the test and failure counts, for example "2 1" for one ending case.
        std::string cases = std::to_string(ending.cases.size() + 1) + " " +
                            std::to_string(ending.cases.size()) + "\nfixture passing None\n";
        for (const std::string& name : ending.cases) {
            // `substr(6)` removes the six characters of "late::", because the junit document gives
            // "late" as the classname and the rest as the name.
            cases += "late " + name.substr(6) + " " + failure + "\n";
        }
        EXPECT_EQ(python_reading(kJunitCases, junit.out), cases);

        const Process terse = run("terse");
        EXPECT_EQ(terse.status, ending.status);
        std::string terse_lines;
        for (const std::string& name : ending.cases) {
            terse_lines += name + " --- FAILED\n";
        }
        // Only a substring is searched for: the warning and header, the ". 1/N" progress mark for
        // fixture::passing, and the failed rows.
        EXPECT_NE(terse.out.find(warning + "\nrunning " + std::to_string(ending.cases.size() + 1) +
                                 " tests\n. 1/" + std::to_string(ending.cases.size() + 1) + "\n" +
                                 terse_lines + "\nfailures:\n"),
                  std::string::npos)
            << terse.out;
    }
}

// Every signal whose default action ends the process, raised in a case or sent to the process
// from outside, closes the report and ends the process by the same signal.
TEST(ProcessEnd, EverySignalThatEndsTheProcessClosesTheReport) {
    // SIGRTMAX is named by its distance from SIGRTMIN, so its expected name is "SIGRTMIN+k" with k
    // = SIGRTMAX − SIGRTMIN.
    const std::pair<int, std::string> signals[] = {
        {SIGHUP, "SIGHUP"},           {SIGINT, "SIGINT"},
        {SIGQUIT, "SIGQUIT"},         {SIGTRAP, "SIGTRAP"},
        {SIGUSR1, "SIGUSR1"},         {SIGUSR2, "SIGUSR2"},
        {SIGALRM, "SIGALRM"},         {SIGTERM, "SIGTERM"},
        {SIGSTKFLT, "SIGSTKFLT"},     {SIGXCPU, "SIGXCPU"},
        {SIGXFSZ, "SIGXFSZ"},         {SIGVTALRM, "SIGVTALRM"},
        {SIGPROF, "SIGPROF"},         {SIGIO, "SIGIO"},
        {SIGPWR, "SIGPWR"},           {SIGSYS, "SIGSYS"},
        {SIGILL, "SIGILL"},           {SIGABRT, "SIGABRT"},
        {SIGBUS, "SIGBUS"},           {SIGFPE, "SIGFPE"},
        {SIGSEGV, "SIGSEGV"},         {SIGRTMIN, "SIGRTMIN"},
        {SIGRTMIN + 1, "SIGRTMIN+1"}, {SIGRTMAX, "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN)},
    };
    // Each signal is tried both raised inside the case and sent to the process from outside.
    for (const auto& [number, name] : signals) {
        for (const std::string case_name :
             {"late::raises_a_signal", "late::signalled_from_outside"}) {
            SCOPED_TRACE(name + " " + case_name);
            const Ending ending{{case_name},
                                signal_reason(number, name),
                                128 + number,
                                {"ZEL_HARNESS_FIXTURE_SIGNAL=" + std::to_string(number)}};
            // No options are passed, so the report is in the pretty form with no log file and no
            // warning line.
            const Process process = run_ending(ending, {});
            EXPECT_EQ(process.status, ending.status);
            EXPECT_EQ(process.err, error_line(ending));
            EXPECT_EQ(normalised(process.out), pretty_report(ending));
        }
    }
}

// A lone case found to run alone only after it started is named then, and its ending does not name
// it again.
TEST(ProcessEnd, ALoneCaseNamedWhileItRanIsNamedOnceInTheEnding) {
    // The pinning stays in scope for the whole run. Only the status and standard output are
    // checked: the case's name appears once in its row and once in the failure list.
    const testing::OnOneProcessor pinned;
    const Process process =
        zel_test_support::run_program(ZEL_HARNESS_FIXTURE, {"--exact", "late::aborts_once_named"},
                                      {"ZEL_HARNESS_FIXTURE_ENDS_PROCESS=1"});
    EXPECT_EQ(process.status, 128 + SIGABRT);
    EXPECT_EQ(
        normalised(process.out),
        "\nrunning 1 test\ntest late::aborts_once_named ... FAILED\n\nfailures:\n\nfailures:\n"
        "    late::aborts_once_named\n" +
            testing::summary_line(false, 0, 1, 0, static_cast<int>(kEndingRegistry.size() - 1)));
}

// Without a case running, nothing is blamed: a listing and a finished run end as they always do.
TEST(ProcessEnd, ARunThatEndsNormallyKeepsItsStatus) {
    // `--list -q` prints one "name: test" line per registry entry, in registry order, and exits 0
    // even with the ending registry selected.
    const Process listing = zel_test_support::run_program(ZEL_HARNESS_FIXTURE, {"--list", "-q"},
                                                          {"ZEL_HARNESS_FIXTURE_ENDS_PROCESS=1"});
    EXPECT_EQ(listing.status, 0);
    std::string names;
    for (const std::string& name : kEndingRegistry) {
        names += name + ": test\n";
    }
    EXPECT_EQ(listing.out, names);
    // Without `--exact` the name works as a filter, and the run must end with status 0 and nothing
    // on standard error.
    const Process passing = zel_test_support::run_program(ZEL_HARNESS_FIXTURE, {"fixture::passing"},
                                                          {"ZEL_HARNESS_FIXTURE_ENDS_PROCESS=1"});
    EXPECT_EQ(passing.status, 0);
    EXPECT_EQ(passing.err, "");
}

}  // namespace
}  // namespace zel_harness
