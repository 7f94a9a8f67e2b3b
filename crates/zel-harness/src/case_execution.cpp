/*
 * Runs one case on the calling thread and decides whether it met its expected outcome. run_case
 * makes a fresh CaseContext the thread's current case, runs the case function, and takes the first
 * failure it finds: an exception escaping the function, or else the first failure noted by a
 * helper thread. judge then applies should_fail and failure_contains to that failure. The
 * context's collected output and the body's duration are returned with the verdict.
 */
#include "case_execution.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "case_context.hpp"
#include "failure_report.hpp"
#include "thread_name.hpp"

namespace zel_harness::detail {
namespace {

struct Judgement {
    Outcome outcome;
    std::string failure;  // why it failed; empty when it passed
};

// Whether a case whose threads stopped with `failure` (or none) met its expected outcome.
Judgement judge(const ExpectedOutcome& expected, const std::optional<std::string>& failure) {
    if (!expected.should_fail) {
        return failure ? Judgement{Outcome::failed, *failure} : Judgement{Outcome::passed, {}};
    }
    if (!failure) {
        const std::string note = "the case is marked should_fail, but it passed";
        std::cerr << "note: " << note << "\n";
        return {Outcome::failed, note};
    }
    // For example, a failure "index 7 out of range" with failure_contains "out of range" passes;
    // with "overflow" it fails with this note.
    if (expected.failure_contains &&
        failure->find(*expected.failure_contains) == std::string::npos) {
        const std::string note =
            "the case failed, but its message lacks the text it should contain";
        std::cerr << "note: " << note << "\n"
                  << "  message: \"" << *failure << "\"\n"
                  << " expected: \"" << *expected.failure_contains << "\"\n";
        return {Outcome::failed, note};
    }
    return {Outcome::passed, {}};
}

}  // namespace

CaseRun run_case(const CaseDescriptor& descriptor, bool capture, bool backtraces) {
    set_thread_name(descriptor.name);
    const auto context = std::make_shared<CaseContext>(descriptor, capture, backtraces);
    // While the scope stands, this thread's writes and helper failures go to `context`; its
    // destructor restores the previous case after the result is built.
    const CaseScope scope(context);
    std::optional<std::string> failure;
    const auto started = std::chrono::steady_clock::now();
    try {
        descriptor.function();
    } catch (...) {
        failure = report_thread_failure(std::current_exception(), context->where(), backtraces);
    }
    // A helper's failure counts only when the case's own thread did not fail, so the thread's own
    // report wins.
    if (!failure) {
        failure = context->helper_failure();
    }
    const auto duration = std::chrono::steady_clock::now() - started;
    Judgement judgement = judge(descriptor.expected, failure);
    return {judgement.outcome, context->take_output(), std::move(judgement.failure), duration};
}

}  // namespace zel_harness::detail
