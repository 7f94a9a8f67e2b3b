/*
 * Writes one line per finished case, its outcome word and then its name, and one line per listed
 * case, "test " and its name. fatal_ending adds a "failed" line for each case still running and
 * ignores the totals.
 */
#include "log_report.hpp"

#include <string>

namespace zel_harness::detail {

void LogReport::case_finished(const CaseResult& result) {
    std::string line;
    switch (result.outcome) {
        case Outcome::passed:
            line = "ok ";
            break;
        case Outcome::failed:
            line = "failed ";
            break;
        case Outcome::ignored:
            // An ignored case with a message reads "ignored: <message> <name>".
            line = result.ignore_message ? "ignored: " + std::string(*result.ignore_message) + " "
                                         : "ignored ";
            break;
    }
    out_.write(line + std::string(result.descriptor->name) + "\n");
}

void LogReport::case_listed(const CaseDescriptor& descriptor) {
    out_.write("test " + std::string(descriptor.name) + "\n");
}

void LogReport::fatal_ending(std::span<const CaseDescriptor* const> cases, const RunTotals&,
                             FatalText& text) const {
    for (const CaseDescriptor* descriptor : cases) {
        text.add("failed " + std::string(descriptor->name) + "\n");
    }
}

}  // namespace zel_harness::detail
