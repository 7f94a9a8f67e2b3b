#include "console_report.hpp"

#include <algorithm>

#include "duration_text.hpp"
#include "utf8.hpp"

namespace zel_harness::detail {
namespace {

constexpr std::size_t kTerseRowLength = 87;

std::string count_of(std::size_t count, std::string_view noun) {
    std::string text = std::to_string(count) + " " + std::string(noun);
    return count == 1 ? text : text + "s";
}

}  // namespace

ConsoleReport::ConsoleReport(ReportWriter& out, std::optional<TerminalColours> colours,
                             bool show_output)
    : out_(out), colours_(std::move(colours)), show_output_(show_output) {}

void ConsoleReport::run_started(std::size_t case_count, std::optional<std::uint64_t> shuffle_seed) {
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
    if (result.outcome == Outcome::passed) {
        successes_.push_back({result.descriptor->name, result.output});
    } else if (result.outcome == Outcome::failed) {
        failures_.push_back({result.descriptor->name, result.output});
    }
    write_outcome(result);
}

void ConsoleReport::run_finished(const RunTotals& totals) {
    if (show_output_) {
        write_section("successes", successes_);
    }
    if (!failures_.empty()) {
        write_section("failures", failures_);
    }
    write("\ntest result: ");
    // An output that failed cut the run short, whatever the cases did.
    if (totals.failed == 0 && !out_.run_error()) {
        write_painted("ok", Paint::green);
    } else {
        write_painted("FAILED", Paint::red);
    }
    write(". " + std::to_string(totals.passed) + " passed; " + std::to_string(totals.failed) +
          " failed; " + std::to_string(totals.ignored) + " ignored; " +
          std::to_string(totals.measured) + " measured; " + std::to_string(totals.filtered_out) +
          " filtered out; finished in " + seconds_text(totals.elapsed, 2) + "s\n\n");
}

void ConsoleReport::case_listed(const CaseDescriptor& descriptor) {
    write(std::string(descriptor.name) + ": test\n");
}

void ConsoleReport::write_painted(std::string_view text, Paint paint) {
    if (!colours_) {
        write(text);
        return;
    }
    const std::string& start = paint == Paint::green ? colours_->green
                               : paint == Paint::red ? colours_->red
                                                     : colours_->yellow;
    write(start + std::string(text) + colours_->reset);
}

void ConsoleReport::write_section(std::string_view title, const std::vector<Reported>& cases) {
    const std::string heading = "\n" + std::string(title) + ":\n";
    write(heading);
    const bool any_output = std::any_of(cases.begin(), cases.end(),
                                        [](const Reported& c) { return !c.output.empty(); });
    if (any_output) {
        write("\n");
        for (const Reported& reported : cases) {
            if (!reported.output.empty()) {
                write("---- " + std::string(reported.name) + " stdout ----\n" +
                      replace_invalid_utf8(reported.output) + "\n");
            }
        }
    }
    write(heading);
    std::vector<std::string_view> names;
    for (const Reported& reported : cases) {
        names.push_back(reported.name);
    }
    std::sort(names.begin(), names.end());
    for (std::string_view name : names) {
        write("    " + std::string(name) + "\n");
    }
}

PrettyReport::PrettyReport(ReportWriter& out, std::optional<TerminalColours> colours,
                           bool show_output, bool announce_at_start,
                           std::optional<TimeLimits> report_time)
    : ConsoleReport(out, std::move(colours), show_output),
      announce_at_start_(announce_at_start),
      report_time_(report_time) {}

void PrettyReport::case_started(const CaseDescriptor& descriptor) {
    if (announce_at_start_) {
        write("test " + std::string(descriptor.name) + " ... ");
    }
}

void PrettyReport::write_outcome(const CaseResult& result) {
    if (!announce_at_start_) {
        write("test " + std::string(result.descriptor->name) + " ... ");
    }
    switch (result.outcome) {
        case Outcome::passed:
            write_painted("ok", Paint::green);
            write_duration(result);
            break;
        case Outcome::failed:
            write_painted("FAILED", Paint::red);
            write_duration(result);
            break;
        case Outcome::ignored:
            write_painted("ignored", Paint::yellow);
            if (result.ignore_message) {
                write(", " + std::string(*result.ignore_message));
            }
            break;
    }
    write("\n");
}

void PrettyReport::write_duration(const CaseResult& result) {
    if (!report_time_) {
        return;
    }
    const std::string text = "<" + seconds_text(result.duration, 3) + "s>";
    write(" ");
    switch (report_time_->level(result.descriptor->kind, result.duration)) {
        case TimeLevel::normal:
            write(text);
            break;
        case TimeLevel::warn:
            write_painted(text, Paint::yellow);
            break;
        case TimeLevel::critical:
            write_painted(text, Paint::red);
            break;
    }
}

void PrettyReport::listing_finished(std::size_t case_count) {
    if (case_count > 0) {
        write("\n");
    }
    write(count_of(case_count, "test") + ", " + count_of(0, "benchmark") + "\n");
}

void TerseReport::write_outcome(const CaseResult& result) {
    switch (result.outcome) {
        case Outcome::passed:
            write_painted(".", Paint::green);
            break;
        case Outcome::ignored:
            write_painted("i", Paint::yellow);
            break;
        case Outcome::failed:
            if (row_length_ > 0) {
                end_row();
            }
            write(std::string(result.descriptor->name) + " --- ");
            write_painted("FAILED", Paint::red);
            write("\n");
            ++reported_;
            return;
    }
    ++reported_;
    if (++row_length_ == kTerseRowLength) {
        end_row();
    }
}

void TerseReport::end_row() {
    write(" " + std::to_string(reported_) + "/" + std::to_string(case_count()) + "\n");
    row_length_ = 0;
}

}  // namespace zel_harness::detail
