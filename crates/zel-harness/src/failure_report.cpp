/*
 * Builds and writes the report a thread gives when it fails. `describe` recovers the message,
 * place and backtrace from the thrown exception. thread_failure_report adds the thread's name and
 * id, and format_failure_report lays them out. A process-wide flag makes only the first report
 * carry the ZEL_BACKTRACE hint.
 */
#include "failure_report.hpp"

#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string_view>

#include "thread_name.hpp"

namespace zel_harness::detail {
namespace {

struct FailureText {
    std::string message;
    SourceLocation where;
    std::string backtrace;
};

// A CheckFailure supplies its own place and backtrace; any other exception gets the fallback place
// and no backtrace.
FailureText describe(std::exception_ptr failure, const SourceLocation& fallback) {
    try {
        std::rethrow_exception(failure);
    } catch (const CheckFailure& check) {
        return {check.message(), check.where(), check.backtrace()};
    } catch (const std::exception& exception) {
        return {exception.what(), fallback, {}};
    } catch (...) {
        return {"the thread stopped on an exception that is not a std::exception", fallback, {}};
    }
}

// Shared by every thread; exchange lets exactly one report be the first, even when several threads
// fail at once.
std::atomic<bool> failure_reported{false};

}  // namespace

std::string format_failure_report(const FailureFacts& facts) {
    std::string report = "\nthread '";
    report += facts.thread_name;
    report += "' (" + std::to_string(facts.thread_id) + ") failed at ";
    report += facts.where.file;
    report +=
        ":" + std::to_string(facts.where.line) + ":" + std::to_string(facts.where.column) + ":\n";
    report += facts.message;
    report += "\n";
    // A captured backtrace wins. If backtraces were requested but none came, a note says that only
    // failed checks capture one. Otherwise only the first report gives the hint on how to get one.
    if (!facts.backtrace.empty()) {
        report += "backtrace:\n";
        report += facts.backtrace;
    } else if (facts.backtrace_requested) {
        report += "note: no backtrace: only failed checks capture one\n";
    } else if (facts.first_report) {
        report += "note: run with ZEL_BACKTRACE=1 to see a backtrace of the failed check\n";
    }
    return report;
}

std::string thread_failure_report(std::string_view message, const SourceLocation& where,
                                  std::string_view backtrace, bool backtrace_requested) {
    return format_failure_report({
        .thread_name = thread_name(),
        .thread_id = static_cast<long>(::gettid()),
        .where = where,
        .message = message,
        .backtrace = backtrace,
        .backtrace_requested = backtrace_requested,
        .first_report = !failure_reported.exchange(true),
    });
}

std::string report_thread_failure(std::exception_ptr failure, const SourceLocation& fallback,
                                  bool backtrace_requested) {
    FailureText text = describe(failure, fallback);
    const std::string report =
        thread_failure_report(text.message, text.where, text.backtrace, backtrace_requested);
    // Flushed at once so that the report is not left in the stream's buffer when the message is
    // returned.
    std::cerr.write(report.data(), static_cast<std::streamsize>(report.size()));
    std::cerr.flush();
    return std::move(text.message);
}

}  // namespace zel_harness::detail
