#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zel_harness::detail {

enum class ColourChoice { automatic, always, never };
enum class ReportFormat { pretty, terse, json, junit };

// A command line that passed every check.
struct Options {
    bool include_ignored = false;             // run ignored cases as well as the others
    bool ignored_only = false;                // run only the ignored cases
    bool exclude_should_fail = false;         // unstable: leave out cases marked should_fail
    bool test = false;                        // with bench: run the cases as well
    bool bench = false;                       // run benchmarks instead of cases
    bool list = false;                        // list the selected cases instead of running them
    bool fail_fast = false;                   // unstable: start no case after the first failure
    std::optional<std::string> logfile;       // also write one line per result to this file
    bool no_capture = false;                  // let cases print straight to the console
    std::optional<std::size_t> test_threads;  // the worker limit, when given
    std::vector<std::string> skip;            // leave out cases whose names match these
    bool exact = false;                       // filters must equal whole names
    ColourChoice colour = ColourChoice::automatic;
    ReportFormat format = ReportFormat::pretty;  // --format, else terse for --quiet
    bool show_output = false;                    // also show what passing cases printed
    bool report_time = false;                    // unstable
    bool ensure_time = false;                    // unstable
    bool shuffle = false;                        // unstable
    std::optional<std::uint64_t> shuffle_seed;   // unstable: shuffle with this seed
    std::vector<std::string> filters;            // every argument that is not an option
};

// `-h` or `--help` was given.
struct HelpRequest {};

// The command line was refused; `message` goes after "error: ".
struct OptionError {
    std::string message;
};

using ParsedCommandLine = std::variant<Options, HelpRequest, OptionError>;

// One row of the option table.
struct OptionEntry {
    char short_name = '\0';           // '\0' when there is none
    std::string_view long_name = {};  // empty when there is none
    std::string_view hint = {};       // the value's hint; empty for a switch
    std::string_view usage = {};      // lines of the usage text; empty keeps the row out of it
    bool repeatable = false;          // may be given more than once
    bool unstable = false;            // refused without -Z unstable-options
    std::span<const std::string_view> unstable_values = {};  // values refused without it
    // Checks `value` (empty for a switch) and stores it; the reason on failure.
    std::optional<std::string> (*apply)(Options& options, std::string_view value) = nullptr;
};

// Every option, in the order of the usage text.
std::span<const OptionEntry> option_table();

// Checks the arguments after the program name, in this order: their syntax, help, -Z and the
// unstable options (-Z needs `unstable_unlocked`, which ZEL_UNSTABLE=1 gives), --include-ignored
// against --ignored, then the values of --test-threads, --color, --format and --shuffle-seed.
ParsedCommandLine parse_command_line(std::span<const std::string> args, bool unstable_unlocked);

// The text --help prints.
std::string usage_text(std::string_view program);

}  // namespace zel_harness::detail
