// Whole runs in process: the report forms, listing, the log file, output errors and the handling
// of expected failures.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run_support.hpp"
#include "thread_name.hpp"
#include "zel_harness/check.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace zel_harness {
namespace {

using testing::normalised;
using testing::run_in_process;
using testing::test_case;

// The ZEL_CHECK_EQ below sits exactly three lines further down, so this constant holds its line
// for kFailuresSection; adding or removing a line between the two breaks the expected report.
constexpr std::uint32_t kFailingCheckLine = __LINE__ + 3;
void fails() {
    std::cout << "partial output\n";
    ZEL_CHECK_EQ(1, 2);
}

// Each descriptor is built at compile time from test_case, so every case reports the place
// run_support.hpp:3:8 unless a failed check supplies its own place.
constexpr CaseDescriptor kFails = test_case("report::fails", fails);
constexpr CaseDescriptor kIgnored = [] {
    CaseDescriptor descriptor = test_case("report::ignored", [] {});
    descriptor.ignore = true;
    return descriptor;
}();
constexpr CaseDescriptor kIgnoredWithReason = [] {
    CaseDescriptor descriptor = test_case("report::ignored_with_reason", [] {});
    descriptor.ignore = true;
    descriptor.ignore_message = "too slow";
    return descriptor;
}();
constexpr CaseDescriptor kPasses =
    test_case("report::passes", [] { std::cout << "passing output\n"; });
constexpr CaseDescriptor kThrows = test_case("report::throws", [] { throw 42; });
// The registry order is the order of the report when one worker runs the cases, which is what the
// pretty and terse expectations rely on.
constexpr const CaseDescriptor* kRegistry[] = {&kFails, &kIgnored, &kIgnoredWithReason, &kPasses,
                                               &kThrows};

const std::string kFailuresSection =
    "\n"
    "failures:\n"
    "\n"
    "---- report::fails stdout ----\n"
    "partial output\n"
    "\n"
    "thread 'report::fails' (TID) failed at crates/zel-harness/tests/report_test.cpp:" +
    std::to_string(kFailingCheckLine) +
    ":5:\n"
    "equality check failed\n"
    "  left: 1\n"
    " right: 2\n"
    "\n"
    "---- report::throws stdout ----\n"
    "\n"
    "thread 'report::throws' (TID) failed at crates/zel-harness/tests/run_support.hpp:3:8:\n"
    "the thread stopped on an exception that is not a std::exception\n"
    "\n"
    "\n"
    "failures:\n"
    "    report::fails\n"
    "    report::throws\n";

// One pass (report::passes), two failures (fails, throws), two ignored and nothing filtered out.
const std::string kFailedSummary = testing::summary_line(false, 1, 2, 2, 0);

TEST(Report, PrettyFormShowsEachCaseThenTheFailuresAndTheSummary) {
    // One worker keeps the lines in registry order, and dropping the hint makes the text the same
    // whether or not this is the process's first failure report.
    const auto result = run_in_process(kRegistry, {"--test-threads", "1"});
    EXPECT_EQ(result.status, 101);
    // Failure reports, like the rest of the report, go to standard output.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(normalised(result.out, true),
              "\n"
              "running 5 tests\n"
              "test report::fails ... FAILED\n"
              "test report::ignored ... ignored\n"
              "test report::ignored_with_reason ... ignored, too slow\n"
              "test report::passes ... ok\n"
              "test report::throws ... FAILED\n" +
                  kFailuresSection + kFailedSummary);
}

// Each finished case adds one character to the row ('i' ignored, '.' passed), and a failure gets
// its own line; the row before report::throws ends with the count of cases done, 4 of 5: fails,
// both ignored cases and passes.
TEST(Report, TerseFormWritesACharacterPerCaseAndALinePerFailure) {
    const auto result = run_in_process(kRegistry, {"--test-threads=1", "-q"});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(normalised(result.out, true),
              "\n"
              "running 5 tests\n"
              "report::fails --- FAILED\n"
              "ii. 4/5\n"
              "report::throws --- FAILED\n" +
                  kFailuresSection + kFailedSummary);
}

// A row takes 87 characters and then its count, so 88 passing cases give 87 dots, " 87/88", and
// one dot on the next row before the summary.
TEST(Report, TerseRowsHoldEightySevenCases) {
    std::vector<CaseDescriptor> cases;
    std::vector<std::string> names;
    // Every name is in place before any descriptor views it: growing `names` afterwards could move
    // the short strings' characters and leave the descriptors' names dangling.
    for (int index = 0; index < 88; ++index) {
        names.push_back("case_" + std::to_string(100 + index));
    }
    // Likewise `cases` is complete before pointers into it are taken, so no reallocation moves a
    // descriptor the registry points at.
    for (const std::string& name : names) {
        cases.push_back(test_case(name, [] {}));
    }
    std::vector<const CaseDescriptor*> registry;
    for (const CaseDescriptor& descriptor : cases) {
        registry.push_back(&descriptor);
    }
    // "--format terse" gives the same form as -q; four workers still fill the row in one line
    // since every case passes.
    const auto result = run_in_process(registry, {"--format", "terse", "--test-threads", "4"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(normalised(result.out), "\nrunning 88 tests\n" + std::string(87, '.') + " 87/88\n." +
                                          testing::summary_line(true, 88, 0, 0, 0));
}

TEST(Report, ShowOutputAddsTheSuccessesSection) {
    // The filters "passes" and "ignored" select three cases and leave fails and throws filtered
    // out; --show-output adds the captured stdout of each passing case in a successes section.
    const auto result = run_in_process(kRegistry, {"--show-output", "passes", "ignored"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(normalised(result.out),
              "\n"
              "running 3 tests\n"
              "test report::ignored ... ignored\n"
              "test report::ignored_with_reason ... ignored, too slow\n"
              "test report::passes ... ok\n"
              "\n"
              "successes:\n"
              "\n"
              "---- report::passes stdout ----\n"
              "passing output\n"
              "\n"
              "\n"
              "successes:\n"
              "    report::passes\n" +
                  testing::summary_line(true, 1, 0, 2, 2));
}

TEST(Report, AnEmptySelectionStillReportsARun) {
    // With --exact a filter must equal a whole name, and no name is just "passes", so every case
    // is filtered out, yet the run still writes its header and summary and succeeds.
    const auto result = run_in_process(kRegistry, {"--exact", "passes"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(normalised(result.out),
              "\nrunning 0 tests\n" + testing::summary_line(true, 0, 0, 0, 5));
}

TEST(Report, ListingNamesTheSelectedCasesAndCountsThem) {
    struct Listing {
        std::vector<std::string> args;
        std::string out;
    };
    // A listing names each selected case as "<name>: test", then a blank line and the counts; with
    // no match only the counts remain, --ignored keeps only ignored cases, and -q drops the blank
    // line and the counts.
    const Listing cases[] = {
        {{"--list", "report::i"},
         "report::ignored: test\nreport::ignored_with_reason: test\n\n2 tests, 0 benchmarks\n"},
        {{"--list", "passes"}, "report::passes: test\n\n1 test, 0 benchmarks\n"},
        {{"--list", "nothing"}, "0 tests, 0 benchmarks\n"},
        {{"--list", "--ignored"},
         "report::ignored: test\nreport::ignored_with_reason: test\n\n2 tests, 0 benchmarks\n"},
        {{"--list", "-q", "report::i"},
         "report::ignored: test\nreport::ignored_with_reason: test\n"},
    };
    for (const Listing& listing : cases) {
        SCOPED_TRACE(::testing::PrintToString(listing.args));
        const auto result = run_in_process(kRegistry, listing.args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, listing.out);
        EXPECT_EQ(result.err, "");
    }
}

// Reads the whole file as text, for comparing what a run logged.
std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// The log gives one "<outcome> <name>" line per case in run order, an ignore reason following
// "ignored:".
TEST(Report, LogFileGetsALinePerCaseAfterTheWarning) {
    const zel_test_support::TempDir dir;
    const std::string path = (dir.path() / "run.log").string();
    const auto run = run_in_process(kRegistry, {"--logfile", path, "--test-threads", "1"});
    EXPECT_EQ(run.status, 101);
    // The warning goes out without a line end, and the report's first empty line closes it.
    EXPECT_EQ(run.out.rfind(testing::kLogfileWarning + "\nrunning 5 tests\n", 0), 0u);
    EXPECT_EQ(read_file(path),
              "failed report::fails\n"
              "ignored report::ignored\n"
              "ignored: too slow report::ignored_with_reason\n"
              "ok report::passes\n"
              "failed report::throws\n");

    // A second run on the same path replaces the log rather than adding to it, so afterwards the
    // file holds only the listing's "test <name>" lines.
    const auto listing = run_in_process(kRegistry, {"--logfile=" + path, "--list", "report::i"});
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.out,
              testing::kLogfileWarning +
                  "report::ignored: test\nreport::ignored_with_reason: test\n\n2 tests, 0 "
                  "benchmarks\n");
    EXPECT_EQ(read_file(path), "test report::ignored\ntest report::ignored_with_reason\n");
}

// An output whose every write fails as a full disk would.
class FullOutput final : public Output {
  public:
    std::error_code write(std::string_view) override { return {ENOSPC, std::system_category()}; }
};

// Counts case starts across every run of the test below; it must stay zero.
std::atomic<int> cases_started{0};

// The same failing output is tried on a test run, a listing and the help text: in each the first
// failed write ends the run with status 101 and one error line on standard error, before any case
// runs.
TEST(Report, AnOutputErrorEndsTheRunBeforeFurtherCasesStart) {
    static constexpr CaseDescriptor counted = test_case("counted", [] { ++cases_started; });
    // The same descriptor twice is enough: neither copy may start.
    static constexpr const CaseDescriptor* registry[] = {&counted, &counted};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--test-threads", "1"}, std::vector<std::string>{"--list"},
          std::vector<std::string>{"--help"}}) {
        SCOPED_TRACE(args.front());
        FullOutput out;
        testing::StringOutput err;
        RunContext context{.args = args};
        // run reads its arguments with the program name first, as in a real command line.
        context.args.insert(context.args.begin(), "harness");
        EXPECT_EQ(run(registry, context, out, err), 101);
        EXPECT_EQ(err.text, testing::output_error_line(ENOSPC));
    }
    EXPECT_EQ(cases_started.load(), 0);

    const zel_test_support::TempDir dir;
    // A log in a directory that does not exist fails when opened, after the warning has already
    // gone to standard output, and its ENOENT is reported the same way as a failed write.
    const auto missing_directory = run_in_process(
        registry, {"--logfile", (dir.path() / "no-such-directory" / "run.log").string(), "--list"});
    EXPECT_EQ(missing_directory.status, 101);
    EXPECT_EQ(missing_directory.out, testing::kLogfileWarning);
    EXPECT_EQ(missing_directory.err, testing::output_error_line(ENOENT));
}

// What a run wrote so far, for a case to wait for while it runs.
class WatchedOutput final : public Output {
  public:
    // The lock is released before notifying, so a woken waiter can take it at once; every write
    // wakes all waiters, and each checks its own text.
    std::error_code write(std::string_view bytes) override {
        {
            const std::lock_guard lock(mutex_);
            text_ += bytes;
        }
        written_.notify_all();
        return {};
    }
    bool contains(std::string_view part) {
        const std::lock_guard lock(mutex_);
        return text_.find(part) != std::string::npos;
    }
    // Whether `part` is written within `time`.
    bool wait_for(std::string_view part, std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        return written_.wait_for(lock, time, [&] { return text_.find(part) != std::string::npos; });
    }
    std::string text() {
        const std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable written_;
    std::string text_;
};

// The output of the run in progress, for its cases to watch.
WatchedOutput* watched = nullptr;

// Long enough for anything that is to be written while a case runs to be written, at any speed.
constexpr std::chrono::seconds kLongEnough{60};

// Whether cases may use one processor or two, whatever the machine has.
std::size_t one_processor() {
    return 1;
}
std::size_t two_processors() {
    return 2;
}

// A run of `registry` in process whose report the cases can watch.
std::string watched_run(Registry registry, std::vector<std::string> args,
                        std::size_t (*processors)(), std::chrono::seconds still_running_after) {
    WatchedOutput out;
    testing::StringOutput err;
    watched = &out;
    args.insert(args.begin(), "harness");
    const RunContext context{.args = std::move(args),
                             .still_running_after = still_running_after,
                             .available_processors = processors};
    EXPECT_EQ(run(registry, context, out, err), 0);
    watched = nullptr;
    return out.text();
}

// A run of a table, for its trace: its arguments and the processors it may use.
std::string described(const std::vector<std::string>& args, std::size_t (*processors)()) {
    return ::testing::PrintToString(args) + " on " + std::to_string(processors()) + " processor(s)";
}

// Matches the one-second interval that the still-running test passes to watched_run.
const std::string kStillRunning = "test slow has been running for over 1 seconds\n";
// Set from each expected report before its run, for the slow case to know which way to behave.
bool still_running_expected = false;

// Runs until the report says that it still runs; in a run where it must not, for longer than the
// interval after which it would.
void runs_until_said_to_run_still() {
    // Where the message is expected, the case ends as soon as it appears, so the run takes no
    // longer than the interval; the wait's result is not needed, because the report comparison
    // catches a missing line.
    if (still_running_expected) {
        watched->wait_for(kStillRunning, kLongEnough);
    } else {
        // 1.3 s is past the one-second interval, so a message that should not be written would
        // have been.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    }
}

// Slow comes first in the registry, so quick can only be reported before it by overtaking it on a
// second worker.
TEST(Report, ACaseStillRunningAfterTheIntervalIsReportedOnceWithMoreThanOneWorker) {
    static constexpr CaseDescriptor quick = test_case("quick", [] {});
    static constexpr CaseDescriptor slow = test_case("slow", runs_until_said_to_run_still);
    static constexpr const CaseDescriptor* registry[] = {&slow, &quick};

    const auto summary = [](int passed, int filtered_out) {
        return testing::summary_line(true, passed, 0, 0, filtered_out);
    };
    struct Run {
        std::vector<std::string> args;
        std::size_t (*processors)();
        std::string out;
    };
    // A run whose limit is not stated starts its cases one at a time until it has gone on long
    // enough for the processors to be counted; then, with more than one, quick overtakes slow.
    const std::string one_after_another =
        "\nrunning 2 tests\ntest slow ... ok\ntest quick ... ok\n" + summary(2, 0);
    const std::string overtaken = "\nrunning 2 tests\ntest quick ... ok\n" + kStillRunning +
                                  "test slow ... ok\n" + summary(2, 0);
    // The message appears with two workers, stated or counted, even for a lone case, and not with
    // one; one processor with no stated limit gives one worker.
    const Run runs[] = {
        {{}, two_processors, overtaken},
        {{}, one_processor, one_after_another},
        {{"--test-threads", "2"}, one_processor, overtaken},
        {{"--test-threads", "1"}, two_processors, one_after_another},
        {{"--test-threads", "2", "--exact", "slow"},
         one_processor,
         "\nrunning 1 test\n" + kStillRunning + "test slow ... ok\n" + summary(1, 1)},
        {{"--exact", "slow"},
         one_processor,
         "\nrunning 1 test\ntest slow ... ok\n" + summary(1, 1)},
        {{"--exact", "slow"},
         two_processors,
         "\nrunning 1 test\n" + kStillRunning + "test slow ... ok\n" + summary(1, 1)},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(described(run.args, run.processors));
        // The expectation itself decides whether the slow case waits for the message or sleeps
        // past the interval.
        still_running_expected = run.out.find(kStillRunning) != std::string::npos;
        EXPECT_EQ(
            normalised(watched_run(registry, run.args, run.processors, std::chrono::seconds(1))),
            run.out);
    }
}

bool announcement_expected = false;
bool seen_announced = false;

// Whether the report names the case while it runs: waits for that as long as it takes where it is
// expected, else for a while.
void watch_for_announcement() {
    // 300 ms is the grace given where the name should not appear; where it should, the case waits
    // until it does, so a run never outlives its announcement.
    seen_announced = watched->wait_for(
        "test watching ... ", announcement_expected ? kLongEnough : std::chrono::milliseconds(300));
}

// The before case sleeps 30 ms so that the second run has a case in progress while watching waits
// its turn.
TEST(Report, ACaseIsNamedWhileItRunsOnlyWhenCasesRunOneAtATime) {
    static constexpr CaseDescriptor watching = test_case("watching", watch_for_announcement);
    static constexpr CaseDescriptor before =
        test_case("before", [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
    static constexpr const CaseDescriptor* alone[] = {&watching};
    static constexpr const CaseDescriptor* second[] = {&before, &watching};
    struct Run {
        std::vector<std::string> args;
        std::size_t (*processors)();
        Registry registry;
        bool announced;
    };
    // Unstated, the limit is found only once the run has gone on for a while: while the lone case
    // runs, or while the second waits behind the first, to be named when it starts.
    const Run runs[] = {
        {{"--test-threads", "1"}, two_processors, alone, true},
        {{"--test-threads", "2"}, one_processor, alone, false},
        {{}, one_processor, alone, true},
        {{}, one_processor, second, true},
        {{}, two_processors, alone, false},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(described(run.args, run.processors));
        announcement_expected = run.announced;
        // Reset for each run, so a result from an earlier row cannot leak into this one.
        seen_announced = false;
        const std::string out =
            watched_run(run.registry, run.args, run.processors, std::chrono::seconds(60));
        EXPECT_EQ(seen_announced, run.announced);
        EXPECT_EQ(normalised(out),
                  run.registry.size() == 1
                      ? "\nrunning 1 test\ntest watching ... ok\n" +
                            testing::summary_line(true, 1, 0, 0, 0)
                      : "\nrunning 2 tests\ntest before ... ok\ntest watching ... ok\n" +
                            testing::summary_line(true, 2, 0, 0, 0));
    }
}

// Waits until the report names complete::c_throws failed, which it does only once that case has
// completed.
void outlasts_the_failure() {
    // Keeping a_slow running until c_throws is reported fixes the completion order at b_passes,
    // c_throws, a_slow with two workers.
    watched->wait_for("test complete::c_throws ... FAILED\n", kLongEnough);
}

TEST(Report, WithSeveralWorkersCasesAreReportedAsTheyComplete) {
    static constexpr CaseDescriptor slow = test_case("complete::a_slow", outlasts_the_failure);
    static constexpr CaseDescriptor passes = test_case("complete::b_passes", [] {});
    static constexpr CaseDescriptor throws = test_case("complete::c_throws", [] { throw 7; });
    static constexpr const CaseDescriptor* registry[] = {&slow, &passes, &throws};
    WatchedOutput out;
    testing::StringOutput err;
    watched = &out;
    const RunContext context{.args = {"harness", "--test-threads", "2"}};
    // Status 101 because c_throws failed.
    EXPECT_EQ(run(registry, context, out, err), 101);
    watched = nullptr;
    // A search rather than an equality, since the failures section and summary follow these lines.
    EXPECT_NE(out.text().find("\nrunning 3 tests\ntest complete::b_passes ... ok\n"
                              "test complete::c_throws ... FAILED\n"
                              "test complete::a_slow ... ok\n"),
              std::string::npos)
        << out.text();
}

TEST(Report, ColourPaintsTheOutcomeWordsThroughTheTerminalDescription) {
    static constexpr const CaseDescriptor* registry[] = {&kFails, &kIgnored, &kPasses};
    // Standard colour sequences for green, red and yellow; the reset is the one the test terminal
    // description supplies.
    const std::string green = "\x1b[32m", red = "\x1b[31m", yellow = "\x1b[33m",
                      reset = "\x1b(B\x1b[m";
    const std::string painted = "test report::fails ... " + red + "FAILED" + reset +
                                "\ntest report::ignored ... " + yellow + "ignored" + reset +
                                "\ntest report::passes ... " + green + "ok" + reset + "\n";
    const std::string plain =
        "test report::fails ... FAILED\ntest report::ignored ... ignored\ntest report::passes ... "
        "ok\n";
    struct Colouring {
        std::vector<std::string> args;
        std::string term;
        bool terminal;
        bool paints;
    };
    // Colour is used when forced with "always" or when left unstated on a terminal, never with
    // "never", and not at all when TERM names no description or holds a path such as
    // "../xterm-256color".
    const Colouring cases[] = {
        {{"--color", "always"}, "xterm-256color", false, true},
        {{}, "xterm-256color", true, true},
        {{}, "xterm-256color", false, false},
        {{"--color", "never"}, "xterm-256color", true, false},
        {{"--color", "always"}, "no-such-terminal", false, false},
        {{"--color", "always"}, "../xterm-256color", false, false},
    };
    for (const Colouring& colouring : cases) {
        SCOPED_TRACE(::testing::PrintToString(colouring.args) + " " + colouring.term);
        RunContext context{
            .args = colouring.args,
            .environment = [&](std::string_view name) -> std::optional<std::string> {
                // Only TERM and TERMINFO are visible, so the description is looked up in the
                // build's terminfo directory alone.
                return name == "TERM"       ? std::optional(colouring.term)
                       : name == "TERMINFO" ? std::optional(ZEL_HARNESS_TERMINFO)
                                            : std::nullopt;
            },
            .stdout_is_terminal = colouring.terminal,
        };
        // The program name and one worker go before each row's arguments, keeping the case lines
        // in registry order.
        context.args.insert(context.args.begin(), {"harness", "--test-threads=1"});
        testing::StringOutput out, err;
        EXPECT_EQ(run(registry, context, out, err), 101);
        EXPECT_NE(out.text.find(colouring.paints ? painted : plain), std::string::npos) << out.text;
        // The summary's FAILED is painted red the same way as the case lines.
        EXPECT_NE(out.text.find(colouring.paints ? "test result: " + red + "FAILED" + reset + ". "
                                                 : "test result: FAILED. "),
                  std::string::npos);
    }
}

TEST(Report, ShouldFailCasesPassOnlyByFailingWithTheExpectedText) {
    // Builds a should_fail case; with no text any failure passes it, otherwise the failure message
    // must contain the text.
    constexpr auto should_fail = [](std::string_view name, void (*function)(),
                                    std::optional<std::string_view> text) {
        CaseDescriptor descriptor = test_case(name, function);
        descriptor.expected = {.should_fail = true, .failure_contains = text};
        return descriptor;
    };
    static constexpr CaseDescriptor any_failure = should_fail(
        "expect::any_failure", [] { ZEL_FAIL("boom"); }, std::nullopt);
    // A std::exception's message is matched as a failed check's is: "a big boom" contains "boom",
    // so this case passes.
    static constexpr CaseDescriptor exception = should_fail(
        "expect::exception", [] { throw std::runtime_error("a big boom"); }, "boom");
    static constexpr CaseDescriptor expected_text = should_fail(
        "expect::expected_text", [] { ZEL_FAIL("a big boom"); }, "boom");
    // A failure whose message lacks "boom" fails the case, and the report adds a note quoting the
    // message and the expected text.
    static constexpr CaseDescriptor other_text = should_fail(
        "expect::other_text", [] { ZEL_FAIL("a fizzle"); }, "boom");
    // A should_fail case that passes is itself reported as a failure, with a note in its stdout
    // section.
    static constexpr CaseDescriptor passes = should_fail(
        "expect::passes", [] {}, std::nullopt);
    static constexpr const CaseDescriptor* registry[] = {&any_failure, &exception, &expected_text,
                                                         &other_text, &passes};

    const auto result = run_in_process(registry, {"--test-threads", "1"});
    EXPECT_EQ(result.status, 101);
    const std::string report = normalised(result.out, true);
    EXPECT_NE(report.find("test expect::any_failure ... ok\n"
                          "test expect::exception ... ok\n"
                          "test expect::expected_text ... ok\n"
                          "test expect::other_text ... FAILED\n"
                          "test expect::passes ... FAILED\n"),
              std::string::npos);
    EXPECT_NE(
        report.find("a fizzle\n"
                    "note: the case failed, but its message lacks the text it should contain\n"
                    "  message: \"a fizzle\"\n"
                    " expected: \"boom\"\n"),
        std::string::npos);
    EXPECT_NE(report.find("---- expect::passes stdout ----\n"
                          "note: the case is marked should_fail, but it passed\n\n"),
              std::string::npos);
    // Three expected failures pass; other_text and passes fail.
    EXPECT_NE(report.find(testing::summary_line(false, 3, 2, 0, 0)), std::string::npos);
}

TEST(Report, TheWorkerCountVariableIsReadOnlyWhenCasesRun) {
    // Records every variable name the runner asks for during the three runs below.
    std::vector<std::string> read;
    const auto run_with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "harness");
        RunContext context{.args = args, .environment = [&](std::string_view name) {
                               read.emplace_back(name);
                               return name == "ZEL_TEST_THREADS" ? std::optional<std::string>("x")
                                                                 : std::nullopt;
                           }};
        testing::StringOutput out, err;
        return run(kRegistry, context, out, err);
    };
    EXPECT_EQ(run_with({"--list"}), 0);
    EXPECT_EQ(run_with({"--help"}), 0);
    // A stated --test-threads makes the variable unneeded, and listing and help run no cases, so
    // none of the three reads it despite its malformed value.
    EXPECT_EQ(run_with({"--test-threads", "1", "passes"}), 0);
    EXPECT_EQ(std::count(read.begin(), read.end(), "ZEL_TEST_THREADS"), 0);

    // A malformed value stops the run before it starts, with the failure report of the thread
    // that runs it; the status is the run's.
    testing::StringOutput out, err;
    // No --test-threads here, so the runner reads "x" before any case starts.
    RunContext context{.args = {"harness", "passes"}, .environment = [](std::string_view name) {
                           return name == "ZEL_TEST_THREADS" ? std::optional<std::string>("x")
                                                             : std::nullopt;
                       }};
    EXPECT_EQ(run(kRegistry, context, out, err), 101);
    EXPECT_EQ(out.text, "");
    // The report is written on standard error under the calling thread's name; without_places
    // hides the line and column of the check in worker_limit.cpp.
    EXPECT_EQ(testing::without_places(err.text, true),
              "\nthread '" + detail::thread_name() +
                  "' (TID) failed at crates/zel-harness/src/worker_limit.cpp:L:C:\n"
                  "ZEL_TEST_THREADS is \"x\", but it should be a positive integer\n");
}

}  // namespace
}  // namespace zel_harness
