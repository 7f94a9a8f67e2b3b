/*
 * Renders the help text: a usage line, one aligned row per option table entry that has usage text,
 * then a fixed explanation of filters, threading, ordering, formats, capture and marks.
 * option_column builds the left column from an entry's names and hint, and append_row pads it to
 * kDescriptionColumn and indents any further lines of the description to match.
 */
#include <string>

#include "options.hpp"

namespace zel_harness::detail {
namespace {

// Descriptions start in this column; a longer option column puts its description below it.
constexpr std::size_t kDescriptionColumn = 36;

constexpr std::string_view kExplanation = R"(
A filter is any argument that is not an option. A test runs when its full name
contains one of the filters (or, with --exact, equals one of them); without
filters, every test runs. --skip leaves out the tests that match its FILTER.

Tests run in parallel on threads of their own, as many at once as the thread
limit allows: --test-threads, else ZEL_TEST_THREADS, else the number of
processors this process may use. --test-threads 1 runs them one at a time.

Tests start in alphabetical order of their names. --shuffle and --shuffle-seed
start them in a random order instead; they do not change how many run at once.
--shuffle takes its seed from the clock and shows it on the report's first
line; the same seed given to --shuffle-seed repeats the order on any machine.

The unstable options need -Z unstable-options, which needs ZEL_UNSTABLE=1.
--format json writes one JSON object per line: the run's start, each test's
start and outcome, and the summary; with --list, one object per test.
--format junit writes one JUnit XML document when the run ends.

What a test writes to std::cout, std::cerr and std::clog is captured and shown
only when it fails (or, with --show-output, when it passes). --no-capture, or
ZEL_TEST_NOCAPTURE set to anything but 0, lets it through as it is written.

Marks a test can carry:
    test                a case of the registry, run by default
    bench               a benchmark, run with --bench instead of the tests
    should_fail         passes only by failing; with an expected text, only
                        when its failure message contains that text
    ignore              skipped unless --ignored or --include-ignored is
                        given, optionally with a message that says why
)";

std::string option_column(const OptionEntry& entry) {
    // Short and long prefixes are both ten characters wide, so "    -h, --help" and "
    // --exact" put their long names in the same column.
    std::string column =
        entry.short_name != '\0' ? std::string("    -") + entry.short_name : "    ";
    if (!entry.long_name.empty()) {
        column += entry.short_name != '\0' ? ", --" : "    --";
        column += entry.long_name;
    }
    if (!entry.hint.empty()) {
        column += " ";
        column += entry.hint;
    }
    return column;
}

void append_row(std::string& text, const OptionEntry& entry) {
    std::string column = option_column(entry);
    if (column.size() < kDescriptionColumn) {
        column.resize(kDescriptionColumn, ' ');
    } else {
        // A column of 36 or more characters leaves no gap before the description, so the
        // description starts on the next line at column 36 instead.
        column += "\n" + std::string(kDescriptionColumn, ' ');
    }
    text += column;
    std::string_view usage = entry.usage;
    for (std::size_t end = usage.find('\n'); end != std::string_view::npos;
         end = usage.find('\n')) {
        text += usage.substr(0, end);
        text += "\n";
        usage.remove_prefix(end + 1);
        // Continuation lines of a multi-line description are indented to the description column,
        // but empty lines stay empty so a blank line in the text carries no trailing spaces.
        if (!usage.empty() && usage.front() != '\n') {
            text.append(kDescriptionColumn, ' ');
        }
    }
    text += usage;
    text += "\n";
}

}  // namespace

std::string usage_text(std::string_view program) {
    std::string text = "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    for (const OptionEntry& entry : option_table()) {
        // Entries with empty usage text get no row and are left out of the help.
        if (!entry.usage.empty()) {
            append_row(text, entry);
        }
    }
    // The explanation begins with a newline, leaving a blank line after the option rows.
    text += kExplanation;
    return text;
}

}  // namespace zel_harness::detail
