#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output.hpp"
#include "report.hpp"
#include "terminal_colours.hpp"
#include "time_limits.hpp"

namespace zel_harness::detail {

// What the pretty and terse reports share: the start line, the sections of successes and
// failures, the summary, the still-running line and the listed names.
class ConsoleReport : public Listener {
  public:
    // `colours` paints the outcome words; without them nothing is painted.
    ConsoleReport(ReportWriter& out, std::optional<TerminalColours> colours, bool show_output);

    void run_started(std::size_t case_count, std::optional<std::uint64_t> shuffle_seed) override;
    void case_still_running(const CaseDescriptor& descriptor,
                            std::chrono::seconds running_for) override;
    void case_finished(const CaseResult& result) override;
    void run_finished(const RunTotals& totals) override;
    void case_listed(const CaseDescriptor& descriptor) override;

  protected:
    enum class Paint { green, red, yellow };

    // How one finished case shows up while the run goes on.
    virtual void write_outcome(const CaseResult& result) = 0;

    void write(std::string_view text) { out_.write(text); }
    void write_painted(std::string_view text, Paint paint);
    std::size_t case_count() const { return case_count_; }

  private:
    struct Reported {
        std::string_view name;
        std::string output;
    };

    void write_section(std::string_view title, const std::vector<Reported>& cases);

    ReportWriter& out_;
    std::optional<TerminalColours> colours_;
    bool show_output_;
    std::size_t case_count_ = 0;
    std::vector<Reported> successes_;
    std::vector<Reported> failures_;
};

// One line per case: "test <name> ... ok".
class PrettyReport final : public ConsoleReport {
  public:
    // With `announce_at_start`, a case's name goes out as it starts and its outcome when it ends
    // (cases run one at a time); otherwise both go out together when it ends. With `report_time`,
    // the outcome of a case that ran carries its duration, painted by its level.
    PrettyReport(ReportWriter& out, std::optional<TerminalColours> colours, bool show_output,
                 bool announce_at_start, std::optional<TimeLimits> report_time = std::nullopt);

    void case_started(const CaseDescriptor& descriptor) override;
    void listing_finished(std::size_t case_count) override;

  private:
    void write_outcome(const CaseResult& result) override;
    void write_duration(const CaseResult& result);

    bool announce_at_start_;
    std::optional<TimeLimits> report_time_;
};

// One character per case in rows of 87, a line of its own for a failure.
class TerseReport final : public ConsoleReport {
  public:
    using ConsoleReport::ConsoleReport;

  private:
    void write_outcome(const CaseResult& result) override;
    void end_row();

    std::size_t reported_ = 0;
    std::size_t row_length_ = 0;
};

}  // namespace zel_harness::detail
