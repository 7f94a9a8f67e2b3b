#pragma once

#include <string>
#include <vector>

#include "output.hpp"
#include "report.hpp"

namespace zel_harness::detail {

// --format junit: one JUnit XML document, written whole when the run ends: a `testsuites` root
// around one `testsuite` with the counts and the run's time, and a `testcase` per finished case
// with its class name and name split at the last "::", its time, and a `failure` (the reason as
// its message, the captured output as its text) or a `skipped` for an ignored case. A shuffled
// run's seed is the suite's property "shuffle_seed". A run that an output error cut short counts
// one error and says why in the suite's `system-err`.
class JunitReport final : public Listener {
  public:
    // `suite_name` names the suite and is the class name of a case whose name has no "::". With
    // `show_output`, a passing case carries what it printed as its `system-out`.
    JunitReport(ReportWriter& out, std::string suite_name, bool show_output)
        : out_(out), suite_name_(std::move(suite_name)), show_output_(show_output) {}

    void run_started(std::size_t case_count, std::optional<std::uint64_t> shuffle_seed) override;
    void case_finished(const CaseResult& result) override;
    void run_finished(const RunTotals& totals) override;
    // The document with the cases failed for the reason, without their time or output.
    void fatal_ending(std::span<const CaseDescriptor* const> cases, const RunTotals& totals,
                      FatalText& text) const override;

  private:
    // A `testcase` element up to its time: its class name and name.
    std::string testcase_start(std::string_view full_name) const;
    // The document up to its cases, and after them.
    std::string document_start(const RunTotals& totals) const;
    std::string document_end() const;

    ReportWriter& out_;
    std::string suite_name_;
    bool show_output_;
    std::optional<std::uint64_t> shuffle_seed_;
    std::string cases_;  // the testcase elements so far
};

}  // namespace zel_harness::detail
