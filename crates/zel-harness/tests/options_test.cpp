/*
 * Checks the harness's command-line handling from several sides: the message and exit status of
 * each refused command line through a full in-process run, which check decides when a command line
 * has several faults, where accepted options land in `Options`, how unstable options are allowed,
 * and the layout of the help text. `parse_command_line` returns a `ParsedCommandLine` variant that
 * holds `Options`, a `HelpRequest` or an `OptionError`, and the tests look at whichever one it
 * holds. Its second argument is true in every test here whose command line uses `-Z`.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include "run_support.hpp"

namespace zel_harness::detail {
namespace {

using testing::run_in_process;

// One case that does nothing is enough for the registry, because every refusal here happens before
// any case runs and leaves standard output empty.
constexpr CaseDescriptor kPassing = testing::test_case("passing", [] {});
constexpr const CaseDescriptor* kRegistry[] = {&kPassing};

// One refused command line: its arguments, the extra environment for the run, and the message
// expected after "error: " on standard error.
struct RefusedCommandLine {
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    std::string message;
};

TEST(CommandLine, RefusedOptionsPrintTheirMessageOnStandardErrorOnly) {
    // With `ZEL_UNSTABLE=1` a case gets past the lock on `-Z` itself, so its own fault is the one
    // reported. The variable alone unlocks nothing else: `--force-run-in-process` is still refused
    // under it.
    const std::map<std::string, std::string> unlocked = {{"ZEL_UNSTABLE", "1"}};
    // Begins with the backtick that closes the quoted option, so "the option `--fail-fast" +
    // needs_z reads "the option `--fail-fast` needs unstable options: add -Z unstable-options to
    // allow it".
    const std::string needs_z = "` needs unstable options: add -Z unstable-options to allow it";
    // Expected both when the variable is missing and when it is "0", and for the joined spelling
    // `-Zunstable-options` as well as the separate one.
    const std::string z_locked =
        "the option `-Z` needs unstable options: set ZEL_UNSTABLE=1 to allow it";
    // Points these cases pin down: `--frobnicate=3` is reported without its value, and `-qx`
    // splits into short flags, so `x` is the option refused. Duplicates are counted across
    // spellings (`--logfile a` with `--logfile=b`, and `-q` with `--quiet`). A leading `-` in `-1`
    // is an invalid digit. 18446744073709551616 is one more than the largest seed the unstable
    // test accepts. A `--format` value that needs unlocking is named together with its value.
    const RefusedCommandLine cases[] = {
        {{"--frobnicate"}, {}, "Unrecognized option: 'frobnicate'"},
        {{"--frobnicate=3"}, {}, "Unrecognized option: 'frobnicate'"},
        {{"-qx"}, {}, "Unrecognized option: 'x'"},
        {{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
        {{"-Z"}, unlocked, "Argument to option 'Z' missing"},
        {{"--list=yes"}, {}, "Option 'list' does not take an argument"},
        {{"--list", "--list"}, {}, "Option 'list' given more than once"},
        {{"--logfile", "a", "--logfile=b"}, {}, "Option 'logfile' given more than once"},
        {{"-q", "--quiet"}, {}, "Option 'quiet' given more than once"},
        {{"--include-ignored", "--ignored"},
         {},
         "the options --include-ignored and --ignored are mutually exclusive"},
        {{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
        {{"--test-threads", "x"},
         {},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", "-1"},
         {},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads="},
         {},
         "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty "
         "string)"},
        {{"--test-threads", "99999999999999999999"},
         {},
         "argument for --test-threads must be a number > 0 (error: number too large to fit in "
         "target type)"},
        {{"--color", "sometimes"},
         {},
         "argument for --color must be auto, always, or never (was sometimes)"},
        {{"--format", "xml"},
         {},
         "argument for --format must be pretty, terse, json or junit (was xml)"},
        {{"-Z", "unstable-options", "--shuffle-seed", "x"},
         unlocked,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {{"-Z", "unstable-options", "--shuffle-seed="},
         unlocked,
         "argument for --shuffle-seed must be a number (error: cannot parse integer from empty "
         "string)"},
        {{"-Z", "unstable-options", "--shuffle-seed", "18446744073709551616"},
         unlocked,
         "argument for --shuffle-seed must be a number (error: number too large to fit in target "
         "type)"},
        {{"-Z", "frobnicate"}, unlocked, "Unrecognized option to `Z`"},
        {{"-Z", "unstable-options"}, {}, z_locked},
        {{"-Zunstable-options"}, {{"ZEL_UNSTABLE", "0"}}, z_locked},
        {{"--force-run-in-process"}, unlocked, "the option `--force-run-in-process" + needs_z},
        {{"--exclude-should-fail"}, {}, "the option `--exclude-should-fail" + needs_z},
        {{"--fail-fast"}, {}, "the option `--fail-fast" + needs_z},
        {{"--report-time"}, {}, "the option `--report-time" + needs_z},
        {{"--ensure-time"}, {}, "the option `--ensure-time" + needs_z},
        {{"--shuffle"}, {}, "the option `--shuffle" + needs_z},
        {{"--shuffle-seed", "7"}, {}, "the option `--shuffle-seed" + needs_z},
        {{"--format", "json"}, {}, "the option `--format json" + needs_z},
        {{"--format=junit"}, {}, "the option `--format junit" + needs_z},
    };
    // Each command line runs through the whole harness, which must end with status 101, write
    // nothing on standard output and write exactly one error line on standard error. The trace
    // names only the first argument, and several cases share one (`--test-threads`, `-Z`).
    for (const RefusedCommandLine& refused : cases) {
        const auto result = run_in_process(kRegistry, refused.args, refused.environment);
        SCOPED_TRACE(refused.args.front());
        EXPECT_EQ(result.status, 101);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "error: " + refused.message + "\n");
    }
}

// Each command line has several faults, and the expected message shows which check runs first. The
// cases are listed in the order the checks run.
TEST(CommandLine, ChecksRunInTheirOrderAndTheFirstFailureDecides) {
    struct Ordered {
        std::vector<std::string> args;
        std::string outcome;  // the error message, or "help"
    };
    const Ordered cases[] = {
        // Syntax first: the whole command line is read before duplicates are counted.
        {{"--list", "--list", "--frobnicate"}, "Unrecognized option: 'frobnicate'"},
        {{"--help", "--frobnicate"}, "Unrecognized option: 'frobnicate'"},
        // Then help, whatever else is wrong.
        {{"--help", "--include-ignored", "--ignored"}, "help"},
        {{"-h", "--fail-fast", "--test-threads", "0"}, "help"},
        // Then the unstable options, before the conflict and the values.
        {{"--fail-fast", "--include-ignored", "--ignored"},
         "the option `--fail-fast` needs unstable options: add -Z unstable-options to allow it"},
        {{"--format", "json", "--test-threads", "0"},
         "the option `--format json` needs unstable options: add -Z unstable-options to allow it"},
        // Then the conflict, before the values.
        {{"--test-threads", "0", "--ignored", "--include-ignored"},
         "the options --include-ignored and --ignored are mutually exclusive"},
        // The values: threads, then colour, then format, then the shuffle seed.
        {{"--format", "xml", "--color", "sometimes", "--test-threads", "x"},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--format", "xml", "--color", "sometimes"},
         "argument for --color must be auto, always, or never (was sometimes)"},
        {{"-Z", "unstable-options", "--shuffle-seed", "x", "--format", "xml"},
         "argument for --format must be pretty, terse, json or junit (was xml)"},
    };
    for (const Ordered& ordered : cases) {
        // Calls the parser directly, so only the variant it returns is compared, not any printed
        // text.
        const ParsedCommandLine parsed = parse_command_line(ordered.args, true);
        SCOPED_TRACE(ordered.args.front() + " " + ordered.args.back());
        if (ordered.outcome == "help") {
            EXPECT_TRUE(std::holds_alternative<HelpRequest>(parsed));
        } else {
            // An ASSERT, so `std::get` below is never reached on an alternative that would make it
            // throw.
            ASSERT_TRUE(std::holds_alternative<OptionError>(parsed));
            EXPECT_EQ(std::get<OptionError>(parsed).message, ordered.outcome);
        }
    }
}

TEST(CommandLine, AcceptedOptionsLandInTheirFields) {
    // `-` is taken as a filter and not an option, `--` ends the options so a following `--list`
    // becomes a filter, and `--skip` given twice builds up a list rather than counting as a
    // duplicate. Here `-q` comes before the explicit `--format pretty`, and `--nocapture` is
    // accepted even though the help shows only `--no-capture`.
    const std::vector<std::string> args = {
        "--test-threads",
        "3",
        "--skip",
        "slow",
        "--skip=net",
        "-q",
        "first",
        "--format",
        "pretty",
        "--color=never",
        "--exact",
        "--show-output",
        "--nocapture",
        "--logfile",
        "run.log",
        "-",
        "--",
        "--list",
    };
    const ParsedCommandLine parsed = parse_command_line(args, false);
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    const Options& options = std::get<Options>(parsed);
    EXPECT_EQ(options.test_threads, 3u);
    EXPECT_EQ(options.skip, (std::vector<std::string>{"slow", "net"}));
    EXPECT_EQ(options.format, ReportFormat::pretty);  // an explicit --format beats --quiet
    EXPECT_EQ(options.colour, ColourChoice::never);
    EXPECT_TRUE(options.exact);
    EXPECT_TRUE(options.show_output);
    EXPECT_TRUE(options.no_capture);
    EXPECT_EQ(options.logfile, "run.log");
    EXPECT_FALSE(options.list);  // after "--" it is a filter
    EXPECT_EQ(options.filters, (std::vector<std::string>{"first", "-", "--list"}));

    // Without an explicit `--format`, `-q` on its own sets the terse form.
    const ParsedCommandLine quiet = parse_command_line(std::vector<std::string>{"-q"}, false);
    EXPECT_EQ(std::get<Options>(quiet).format, ReportFormat::terse);
}

// With `-Z unstable-options` and the parser's second argument true, every unstable option is
// accepted and its value stored.
TEST(CommandLine, UnstableOptionsPassWithZAndTheUnlockingVariable) {
    const std::vector<std::string> args = {
        "-Z",
        "unstable-options",
        "--force-run-in-process",
        "--exclude-should-fail",
        "--fail-fast",
        "--report-time",
        "--ensure-time",
        "--shuffle",
        "--shuffle-seed",
        "18446744073709551615",
        "--format",
        "junit",
    };
    const ParsedCommandLine parsed = parse_command_line(args, true);
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    const Options& options = std::get<Options>(parsed);
    EXPECT_TRUE(options.exclude_should_fail && options.fail_fast && options.report_time &&
                options.ensure_time && options.shuffle);
    // 18446744073709551615 is 2^64 − 1 and is accepted, while 2^64 is refused in the first test.
    EXPECT_EQ(options.shuffle_seed, 18446744073709551615u);
    EXPECT_EQ(options.format, ReportFormat::junit);
}

TEST(CommandLine, HelpPrintsTheUsageTextWithEveryListedOptionInTableOrder) {
    // The conflicting pair after `--help` is ignored: help wins, so the status is 0 and standard
    // error stays empty.
    const auto result = run_in_process(kRegistry, {"--help", "--include-ignored", "--ignored"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string& usage = result.out;
    // `rfind` with a start position of 0 can match only at index 0, so this checks that the usage
    // text begins with the header.
    EXPECT_EQ(usage.rfind("Usage: harness [OPTIONS] [FILTERS...]\n\nOptions:\n", 0), 0u);
    // Each row ends in a space so that, for example, "--test " cannot match inside
    // "--test-threads". The format row ends in a newline instead, so its text must end that line.
    const char* rows[] = {
        "        --include-ignored ",
        "        --ignored ",
        "        --force-run-in-process ",
        "        --exclude-should-fail ",
        "        --test ",
        "        --bench ",
        "        --list ",
        "        --fail-fast ",
        "    -h, --help ",
        "        --logfile PATH ",
        "        --no-capture ",
        "        --test-threads n_threads ",
        "        --skip FILTER ",
        "    -q, --quiet ",
        "        --exact ",
        "        --color auto|always|never ",
        "        --format pretty|terse|json|junit\n",
        "        --show-output ",
        "    -Z unstable-options ",
        "        --report-time ",
        "        --ensure-time ",
        "        --shuffle ",
        "        --shuffle-seed SEED ",
    };
    // Each row must be found strictly after the previous one. This holds for the first row too,
    // because the header already takes position 0.
    std::size_t previous = 0;
    for (const char* row : rows) {
        const std::size_t at = usage.find(row);
        ASSERT_NE(at, std::string::npos) << row;
        EXPECT_GT(at, previous) << row;
        previous = at;
    }
    // The help shows only the `--no-capture` spelling, although the parser also accepts
    // `--nocapture`.
    EXPECT_EQ(usage.find("nocapture"), std::string::npos);
    EXPECT_NE(usage.find("Run ignored and not ignored tests\n"), std::string::npos);
    EXPECT_NE(usage.find("    should_fail "), std::string::npos);
}

}  // namespace
}  // namespace zel_harness::detail
