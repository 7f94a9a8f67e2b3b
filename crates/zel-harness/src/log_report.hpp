#pragma once

#include "output.hpp"
#include "report.hpp"

namespace zel_harness::detail {

// The --logfile report: a line per finished or listed case, "<outcome> <name>".
class LogReport final : public Listener {
  public:
    explicit LogReport(ReportWriter& out) : out_(out) {}

    void case_finished(const CaseResult& result) override;
    void case_listed(const CaseDescriptor& descriptor) override;
    void fatal_ending(std::span<const CaseDescriptor* const> cases, const RunTotals& totals,
                      FatalText& text) const override;

  private:
    ReportWriter& out_;
};

}  // namespace zel_harness::detail
