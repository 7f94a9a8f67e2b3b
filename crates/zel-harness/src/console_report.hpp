#pragma once

#include <optional>
#include <span>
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
    // The cases' failed outcomes, the closing sections with their names among the failures (the
    // output they printed so far is out of reach), and the summary.
    void fatal_ending(std::span<const CaseDescriptor* const> cases, const RunTotals& totals,
                      FatalText& text) const override;

  protected:
    enum class Paint { green, red, yellow };

    // How one finished case shows up while the run goes on.
    virtual void write_outcome(const CaseResult& result) = 0;
    // What write_outcome would write for `cases` failing now, one after another.
    virtual std::string failed_outcomes(std::span<const CaseDescriptor* const> cases) const = 0;

    void write(std::string_view text) { out_.write(text); }
    std::string painted(std::string_view text, Paint paint) const;
    std::size_t case_count() const { return case_count_; }

  private:
    // The cases of one closing section.
    struct Section {
        std::string blocks;  // "---- <name> stdout ----\n<output>\n" for each case that printed
        std::vector<std::string_view> names;
    };

    static void add_to(Section& section, const CaseResult& result);
    // The section's heading, and the empty line that introduces its blocks when there are any.
    static std::string section_start(std::string_view title, const Section& section);
    // The heading again and one line per name, with the names of `extra` among them, in byte
    // order.
    static std::string section_names(std::string_view title, const Section& section,
                                     std::span<const CaseDescriptor* const> extra = {});
    void write_section(std::string_view title, const Section& section);
    std::string summary(const RunTotals& totals, bool failed) const;

    ReportWriter& out_;
    std::optional<TerminalColours> colours_;
    bool show_output_;
    std::size_t case_count_ = 0;
    Section successes_;
    Section failures_;
};

// One line per case: "test <name> ... ok".
class PrettyReport final : public ConsoleReport {
  public:
    // With `report_time`, the outcome of a case that ran carries its duration, painted by its
    // level.
    PrettyReport(ReportWriter& out, std::optional<TerminalColours> colours, bool show_output,
                 std::optional<TimeLimits> report_time = std::nullopt);

    // With a limit of 1, a case's name goes out as it starts and its outcome when it ends;
    // otherwise, and until the limit is known, both go out together when it ends. A case running
    // when a limit of 1 is found has its name go out then.
    void worker_limit_found(std::size_t worker_limit) override;
    void case_started(const CaseDescriptor& descriptor) override;
    void listing_finished(std::size_t case_count) override;

  private:
    void write_outcome(const CaseResult& result) override;
    std::string failed_outcomes(std::span<const CaseDescriptor* const> cases) const override;
    // "test <name> ... " unless that went out as the case started.
    std::string line_start(std::string_view name) const;
    std::string duration(const CaseResult& result) const;

    bool announce_at_start_ = false;
    const CaseDescriptor* running_ = nullptr;  // started, not yet finished
    std::optional<TimeLimits> report_time_;
};

// One character per case in rows of 87, a line of its own for a failure.
class TerseReport final : public ConsoleReport {
  public:
    using ConsoleReport::ConsoleReport;

  private:
    void write_outcome(const CaseResult& result) override;
    std::string failed_outcomes(std::span<const CaseDescriptor* const> cases) const override;
    std::string row_end() const;

    std::size_t reported_ = 0;
    std::size_t row_length_ = 0;
};

}  // namespace zel_harness::detail
