#include "case_execution.hpp"

#include <iostream>
#include <memory>
#include <optional>

#include "case_context.hpp"
#include "failure_report.hpp"
#include "thread_name.hpp"

namespace zel_harness::detail {
namespace {

// Whether a case whose threads stopped with `failure` (or none) met its expected outcome.
Outcome judge(const ExpectedOutcome& expected, const std::optional<std::string>& failure) {
    if (!expected.should_fail) {
        return failure ? Outcome::failed : Outcome::passed;
    }
    if (!failure) {
        std::cerr << "note: the case is marked should_fail, but it passed\n";
        return Outcome::failed;
    }
    if (expected.failure_contains &&
        failure->find(*expected.failure_contains) == std::string::npos) {
        std::cerr << "note: the case failed, but its message lacks the text it should contain\n"
                  << "  message: \"" << *failure << "\"\n"
                  << " expected: \"" << *expected.failure_contains << "\"\n";
        return Outcome::failed;
    }
    return Outcome::passed;
}

}  // namespace

CaseRun run_case(const CaseDescriptor& descriptor, bool capture) {
    set_thread_name(descriptor.name);
    const auto context = std::make_shared<CaseContext>(
        capture,
        SourceLocation{descriptor.source_path, descriptor.start_line, descriptor.start_col});
    const CaseScope scope(context);
    std::optional<std::string> failure;
    try {
        descriptor.function();
    } catch (...) {
        failure = report_thread_failure(std::current_exception(), context->where());
    }
    if (!failure) {
        failure = context->helper_failure();
    }
    const Outcome outcome = judge(descriptor.expected, failure);
    return {outcome, context->take_output()};
}

}  // namespace zel_harness::detail
