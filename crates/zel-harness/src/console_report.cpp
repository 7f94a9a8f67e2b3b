/*
 * Writes a run to the console in two forms that share one base. ConsoleReport keeps the start
 * line, the closing sections and the summary, and files each finished case into a successes or
 * failures section. PrettyReport and TerseReport decide how a single outcome shows while the run
 * goes on. The same pieces can also be prepared ahead into a FatalText for an ending where only
 * writing is possible; there the sections' output blocks are borrowed rather than copied.
 * PrettyReport's worker_limit_found decides whether a case's name goes out as it starts.
 * TerseReport counts the cases it reported so that each row ends with a progress count.
 */
#include "console_report.hpp"

#include <algorithm>
#include <string>

#include "duration_text.hpp"
#include "utf8.hpp"

namespace zel_harness::detail {
namespace {

// The number of outcomes in one terse row; when a row fills, row_end closes it with the count
// reported so far.
constexpr std::size_t kTerseRowLength = 87;

// The parts appended one after another. g++ 12 at -O3 warns, falsely, of overlapping copies
// (-Wrestrict) where a one-character literal is joined in front of a temporary string with +.
template <class... Parts>
std::string joined(const Parts&... parts) {
    std::string text;
    ((text += parts), ...);
    return text;
}

// How a case's line in the pretty form starts.
std::string line_opening(std::string_view name) {
    return joined("test ", name, " ... ");
}

std::string count_of(std::size_t count, std::string_view noun) {
    // Example: count_of(1, "test") gives "1 test" and count_of(0, "benchmark") gives "0
    // benchmarks"; only a count of exactly one stays singular.
    std::string text = std::to_string(count) + " " + std::string(noun);
    return count == 1 ? text : text + "s";
}

}  // namespace

ConsoleReport::ConsoleReport(ReportWriter& out, std::optional<TerminalColours> colours,
                             bool show_output)
    : out_(out), colours_(std::move(colours)), show_output_(show_output) {}

void ConsoleReport::run_started(std::size_t case_count, std::optional<std::uint64_t> shuffle_seed) {
    // Kept for TerseReport's row ends, which show progress against this total.
    case_count_ = case_count;
    write("\nrunning " + std::to_string(case_count) + (case_count == 1 ? " test" : " tests") +
          (shuffle_seed ? " (shuffle seed: " + std::to_string(*shuffle_seed) + ")" : "") + "\n");
}

void ConsoleReport::case_still_running(const CaseDescriptor& descriptor,
                                       std::chrono::seconds running_for) {
    write("test " + std::string(descriptor.name) + " has been running for over " +
          std::to_string(running_for.count()) + " seconds\n");
}

void ConsoleReport::case_finished(const CaseResult& result) {
    // Ignored cases go into neither section, but their outcome is still written.
    if (result.outcome == Outcome::passed) {
        add_to(successes_, result);
    } else if (result.outcome == Outcome::failed) {
        add_to(failures_, result);
    }
    write_outcome(result);
}

void ConsoleReport::run_finished(const RunTotals& totals) {
    // Successes get a section only when output is shown; failures get one whenever there are any.
    if (show_output_) {
        write_section("successes", successes_);
    }
    if (!failures_.names.empty()) {
        write_section("failures", failures_);
    }
    // An output that failed cut the run short, whatever the cases did.
    write(summary(totals, totals.failed > 0 || out_.run_error()));
}

void ConsoleReport::case_listed(const CaseDescriptor& descriptor) {
    write(std::string(descriptor.name) + ": test\n");
}

void ConsoleReport::fatal_ending(std::span<const CaseDescriptor* const> cases,
                                 const RunTotals& totals, FatalText& text) const {
    // The cases still running are reported as failed first. The sections follow as run_finished
    // would write them, except that those cases join the failures' names and the summary always
    // says FAILED.
    text.add(failed_outcomes(cases));
    if (show_output_) {
        // Borrowing avoids copying the blocks now, so they must stay unchanged until the text is
        // written or prepared again.
        text.add(section_start("successes", successes_))
            .borrow(successes_.blocks)
            .add(section_names("successes", successes_));
    }
    text.add(section_start("failures", failures_))
        .borrow(failures_.blocks)
        .add(section_names("failures", failures_, cases))
        .add(summary(totals, true));
}

std::string ConsoleReport::painted(std::string_view text, Paint paint) const {
    // Without colours the text goes out bare, with no escape sequences around it.
    if (!colours_) {
        return std::string(text);
    }
    // Any paint other than green or red falls through to yellow.
    const std::string& start = paint == Paint::green ? colours_->green
                               : paint == Paint::red ? colours_->red
                                                     : colours_->yellow;
    return start + std::string(text) + colours_->reset;
}

void ConsoleReport::add_to(Section& section, const CaseResult& result) {
    const std::string_view name = result.descriptor->name;
    section.names.push_back(name);
    // A case that printed nothing adds only its name, with no block.
    if (!result.output.empty()) {
        section.blocks += "---- " + std::string(name) + " stdout ----\n" +
                          replace_invalid_utf8(result.output) + "\n";
    }
}

std::string ConsoleReport::section_start(std::string_view title, const Section& section) {
    // Example: "failures" with blocks gives "\nfailures:\n\n"; without blocks it gives
    // "\nfailures:\n".
    return joined("\n", title, ":\n", section.blocks.empty() ? "" : "\n");
}

std::string ConsoleReport::section_names(std::string_view title, const Section& section,
                                         std::span<const CaseDescriptor* const> extra) {
    // Copied so the extra names can be sorted in without changing the section itself.
    std::vector<std::string_view> names = section.names;
    for (const CaseDescriptor* descriptor : extra) {
        names.push_back(descriptor->name);
    }
    // std::sort on string_view compares bytes, so the names come out in byte order rather than in
    // the order the cases finished.
    std::sort(names.begin(), names.end());
    std::string text = joined("\n", title, ":\n");
    for (std::string_view name : names) {
        text += "    " + std::string(name) + "\n";
    }
    return text;
}

void ConsoleReport::write_section(std::string_view title, const Section& section) {
    write(section_start(title, section));
    write(section.blocks);
    write(section_names(title, section));
}

// `failed` is passed in rather than taken from the totals, because an output error or a fatal
// ending also makes the run FAILED.
std::string ConsoleReport::summary(const RunTotals& totals, bool failed) const {
    return "\ntest result: " +
           (failed ? painted("FAILED", Paint::red) : painted("ok", Paint::green)) + ". " +
           std::to_string(totals.passed) + " passed; " + std::to_string(totals.failed) +
           " failed; " + std::to_string(totals.ignored) + " ignored; " +
           std::to_string(totals.measured) + " measured; " + std::to_string(totals.filtered_out) +
           " filtered out; finished in " + seconds_text(totals.elapsed, 2) + "s\n\n";
}

PrettyReport::PrettyReport(ReportWriter& out, std::optional<TerminalColours> colours,
                           bool show_output, std::optional<TimeLimits> report_time)
    : ConsoleReport(out, std::move(colours), show_output), report_time_(report_time) {}

void PrettyReport::worker_limit_found(std::size_t worker_limit) {
    // This may come after a case has already started. That case, held in running_, gets its
    // opening now, so its outcome line, which then leaves the opening out, still reads whole.
    announce_at_start_ = worker_limit == 1;
    if (announce_at_start_ && running_ != nullptr) {
        write(line_opening(running_->name));
    }
}

void PrettyReport::case_started(const CaseDescriptor& descriptor) {
    // Remembered so that a limit of 1 found later can still announce this case.
    running_ = &descriptor;
    if (announce_at_start_) {
        write(line_opening(descriptor.name));
    }
}

void PrettyReport::write_outcome(const CaseResult& result) {
    running_ = nullptr;
    std::string line = line_start(result.descriptor->name);
    switch (result.outcome) {
        case Outcome::passed:
            line += painted("ok", Paint::green) + duration(result);
            break;
        case Outcome::failed:
            line += painted("FAILED", Paint::red) + duration(result);
            break;
        case Outcome::ignored:
            line += painted("ignored", Paint::yellow);
            // Example: an ignore message "slow" gives "test x ... ignored, slow" when the opening
            // was not written at the start.
            if (result.ignore_message) {
                line += ", " + std::string(*result.ignore_message);
            }
            break;
    }
    write(line + "\n");
}

std::string PrettyReport::failed_outcomes(std::span<const CaseDescriptor* const> cases) const {
    std::string lines;
    for (const CaseDescriptor* descriptor : cases) {
        lines += line_start(descriptor->name) + painted("FAILED", Paint::red) + "\n";
    }
    return lines;
}

std::string PrettyReport::line_start(std::string_view name) const {
    // When the opening was already written in case_started, only the outcome follows it.
    return announce_at_start_ ? std::string() : line_opening(name);
}

std::string PrettyReport::duration(const CaseResult& result) const {
    // Without report_time, no line carries a duration.
    if (!report_time_) {
        return {};
    }
    const std::string text = joined("<", seconds_text(result.duration, 3), "s>");
    // Example: 0.4012 s gives "<0.401s>"; at the warn level it is painted yellow, at critical red,
    // and at normal it is left unpainted.
    switch (report_time_->level(result.descriptor->kind, result.duration)) {
        case TimeLevel::normal:
            break;
        case TimeLevel::warn:
            return joined(" ", painted(text, Paint::yellow));
        case TimeLevel::critical:
            return joined(" ", painted(text, Paint::red));
    }
    return " " + text;
}

void PrettyReport::listing_finished(std::size_t case_count) {
    // The empty line separates the listed names from the count; with no names there is nothing to
    // separate.
    if (case_count > 0) {
        write("\n");
    }
    // Benchmarks are always counted as 0.
    write(count_of(case_count, "test") + ", " + count_of(0, "benchmark") + "\n");
}

void TerseReport::write_outcome(const CaseResult& result) {
    switch (result.outcome) {
        case Outcome::passed:
            write(painted(".", Paint::green));
            break;
        case Outcome::ignored:
            write(painted("i", Paint::yellow));
            break;
        case Outcome::failed:
            // A failure ends the current row early, so row_length_ restarts at 0 while reported_
            // still counts the failed case.
            write(failed_outcomes(std::span(&result.descriptor, 1)));
            row_length_ = 0;
            ++reported_;
            return;
    }
    ++reported_;
    // Example: in a run of 200 with no failures, the 87th dot is followed by " 87/200" and a line
    // end.
    if (++row_length_ == kTerseRowLength) {
        write(row_end());
        row_length_ = 0;
    }
}

// A failure takes a line of its own, after the row it interrupts.
std::string TerseReport::failed_outcomes(std::span<const CaseDescriptor* const> cases) const {
    // A partly filled row is closed with its count first, so that the failure starts on a line of
    // its own.
    std::string lines = row_length_ > 0 ? row_end() : std::string();
    for (const CaseDescriptor* descriptor : cases) {
        lines += joined(descriptor->name, " --- ", painted("FAILED", Paint::red), "\n");
    }
    return lines;
}

std::string TerseReport::row_end() const {
    return joined(" ", std::to_string(reported_), "/", std::to_string(case_count()), "\n");
}

}  // namespace zel_harness::detail
