#pragma once

#include <string>

#include "output.hpp"
#include "report.hpp"

namespace zel_harness::detail {

// --format json: one JSON object per line and per event, each naming its event: the run's start
// (the case count and any shuffle seed), each case's start and end (outcome, and on failure the
// reason and the captured output), a case still running, and the summary with the counts of the
// pretty report; when an output of the run failed, the summary's outcome is "failed" and its
// "output_error" says why. Under --list, one object per case with the fields of its descriptor.
class JsonReport final : public Listener {
  public:
    // With `report_time`, a case that ran carries its duration; with `show_output`, a passing
    // case carries what it printed.
    JsonReport(ReportWriter& out, bool report_time, bool show_output)
        : out_(out), report_time_(report_time), show_output_(show_output) {}

    void run_started(std::size_t case_count, std::optional<std::uint64_t> shuffle_seed) override;
    void case_started(const CaseDescriptor& descriptor) override;
    void case_still_running(const CaseDescriptor& descriptor,
                            std::chrono::seconds running_for) override;
    void case_finished(const CaseResult& result) override;
    void run_finished(const RunTotals& totals) override;
    void case_listed(const CaseDescriptor& descriptor) override;
    // Each case's end, failed with the reason as its failure and no output, then the summary.
    void fatal_ending(std::span<const CaseDescriptor* const> cases, const RunTotals& totals,
                      FatalText& text) const override;

  private:
    std::string summary(const RunTotals& totals) const;

    ReportWriter& out_;
    bool report_time_;
    bool show_output_;
};

}  // namespace zel_harness::detail
