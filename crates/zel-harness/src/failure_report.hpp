#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "zel_harness/check.hpp"

namespace zel_harness::detail {

// Everything a thread's failure report shows.
struct FailureFacts {
    std::string_view thread_name;
    long thread_id;
    SourceLocation where;
    std::string_view message;
    // Frames of the failed check; empty when none were captured.
    std::string_view backtrace;
    bool backtrace_requested;
    // Whether this is the first failure report of the process, which carries the hint.
    bool first_report;
};

// The report text: an empty line, the header, the message, then the backtrace or, on the first
// report of a process without one, the hint that names ZEL_BACKTRACE.
std::string format_failure_report(const FailureFacts& facts);

// The calling thread's failure report for `message` at `where`, with the frames of `backtrace`
// (empty when none were captured); `backtrace_requested` tells whether ZEL_BACKTRACE asked for
// them. Only the process's first report carries the hint.
std::string thread_failure_report(std::string_view message, const SourceLocation& where,
                                  std::string_view backtrace, bool backtrace_requested);

// Writes the calling thread's failure report for `failure` to std::cerr (and so into the
// captured output of the case it works for) and returns the failure message. `fallback` is the
// place reported for an exception that did not come from a check.
std::string report_thread_failure(std::exception_ptr failure, const SourceLocation& fallback,
                                  bool backtrace_requested);

}  // namespace zel_harness::detail
