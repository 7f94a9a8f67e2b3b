/*
 * Reports a run as JSON lines, one object per event, built with JsonLine. JsonLine appends each
 * field in call order, with keys and text values passed through json_string. run_finished and
 * fatal_ending share the same summary. In fatal_ending, the cases still running are written as
 * failed, and the FatalText splices the ending's reason into them later.
 */
#include "json_report.hpp"

#include <string>
#include <string_view>

#include "duration_text.hpp"
#include "text_escape.hpp"

namespace zel_harness::detail {
namespace {

// One JSON object built field by field, written as a line of its own.
class JsonLine {
  public:
    // The event field always comes first in the object.
    explicit JsonLine(std::string_view event) { text("event", event); }

    JsonLine& text(std::string_view key, std::string_view value) {
        return raw(key, json_string(value));
    }
    JsonLine& number(std::string_view key, std::uint64_t value) {
        return raw(key, std::to_string(value));
    }
    JsonLine& seconds(std::string_view key, std::chrono::duration<double> value) {
        return raw(key, seconds_text(value, 3));
    }
    JsonLine& flag(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }

    // The object so far, without its closing brace and line end.
    const std::string& unclosed() const { return line_; }
    // Example: JsonLine("x").number("n", 2) gives {"event":"x","n":2} followed by a line end.
    std::string text() const { return line_ + "}\n"; }
    void write_to(ReportWriter& out) const { out.write(text()); }

  private:
    JsonLine& raw(std::string_view key, std::string_view value) {
        // The first field opens the brace and each later one is preceded by a comma, so no comma
        // ever trails.
        line_ += line_.empty() ? "{" : ",";
        line_ += json_string(key);
        line_ += ":";
        line_ += value;
        return *this;
    }

    std::string line_;
};

std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::passed:
            return "passed";
        case Outcome::failed:
            return "failed";
        case Outcome::ignored:
            // Ignored falls through to the return after the switch, so the function returns on
            // every path, even for a value outside the enumerators.
            break;
    }
    return "ignored";
}

std::string_view kind_name(CaseKind kind) {
    switch (kind) {
        case CaseKind::unit:
            return "unit";
        case CaseKind::integration:
            return "integration";
        case CaseKind::doc:
            return "doc";
        // As in outcome_name, this falls through to the final return.
        case CaseKind::unknown:
            break;
    }
    return "unknown";
}

}  // namespace

void JsonReport::run_started(std::size_t case_count, std::optional<std::uint64_t> shuffle_seed) {
    JsonLine line("run_started");
    line.number("case_count", case_count);
    if (shuffle_seed) {
        // The seed field appears only for a shuffled run.
        line.number("shuffle_seed", *shuffle_seed);
    }
    line.write_to(out_);
}

void JsonReport::case_started(const CaseDescriptor& descriptor) {
    JsonLine("case_started").text("name", descriptor.name).write_to(out_);
}

void JsonReport::case_still_running(const CaseDescriptor& descriptor,
                                    std::chrono::seconds running_for) {
    JsonLine("case_still_running")
        .text("name", descriptor.name)
        .number("seconds", static_cast<std::uint64_t>(running_for.count()))
        .write_to(out_);
}

void JsonReport::case_finished(const CaseResult& result) {
    JsonLine line("case_finished");
    line.text("name", result.descriptor->name).text("outcome", outcome_name(result.outcome));
    if (result.ignore_message) {
        line.text("ignore_message", *result.ignore_message);
    }
    // Ignored cases carry no seconds field, even with report_time.
    if (report_time_ && result.outcome != Outcome::ignored) {
        line.seconds("seconds", result.duration);
    }
    // A failed case always carries its output, a passed one only when output is shown, and an
    // ignored one never.
    if (result.outcome == Outcome::failed) {
        line.text("failure", result.failure).text("output", result.output);
    } else if (result.outcome == Outcome::passed && show_output_) {
        line.text("output", result.output);
    }
    line.write_to(out_);
}

void JsonReport::run_finished(const RunTotals& totals) {
    out_.write(summary(totals));
}

void JsonReport::fatal_ending(std::span<const CaseDescriptor* const> cases, const RunTotals& totals,
                              FatalText& text) const {
    for (const CaseDescriptor* descriptor : cases) {
        JsonLine line("case_finished");
        // The line is left open so the failure text can continue across pieces, with the reason
        // placed between them.
        line.text("name", descriptor->name).text("outcome", "failed");
        // The reasons are plain words, with nothing to escape.
        text.add(line.unclosed() + ",\"failure\":\"the process ended with ")
            .reason()
            .add(" while the case ran\"}\n");
    }
    // The summary's outcome follows the totals and any output error, just as run_finished's does.
    text.add(summary(totals));
}

std::string JsonReport::summary(const RunTotals& totals) const {
    // An output error makes the outcome failed even when every case passed, and it is described in
    // a field of its own.
    const std::error_code& output_error = out_.run_error();
    JsonLine line("run_finished");
    line.text("outcome", totals.failed == 0 && !output_error ? "ok" : "failed");
    if (output_error) {
        line.text("output_error", describe_os_error(output_error));
    }
    // The counts follow the outcome in a fixed order and end with the elapsed seconds to three
    // decimals.
    return line.number("passed", totals.passed)
        .number("failed", totals.failed)
        .number("ignored", totals.ignored)
        .number("measured", totals.measured)
        .number("filtered_out", totals.filtered_out)
        .seconds("seconds", totals.elapsed)
        .text();
}

void JsonReport::case_listed(const CaseDescriptor& descriptor) {
    JsonLine line("case_listed");
    line.text("name", descriptor.name)
        .text("kind", kind_name(descriptor.kind))
        .flag("ignore", descriptor.ignore);
    if (descriptor.ignore_message) {
        line.text("ignore_message", *descriptor.ignore_message);
    }
    // The location fields come last, the start before the end.
    line.text("source_path", descriptor.source_path)
        .number("start_line", descriptor.start_line)
        .number("start_col", descriptor.start_col)
        .number("end_line", descriptor.end_line)
        .number("end_col", descriptor.end_col)
        .write_to(out_);
}

}  // namespace zel_harness::detail
