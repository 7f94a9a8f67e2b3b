#pragma once

#include <chrono>
#include <string>

#include "report.hpp"
#include "zel_harness/case.hpp"

namespace zel_harness::detail {

struct CaseRun {
    Outcome outcome;  // passed or failed
    std::string output;
    std::string failure;                // why it failed; empty when it passed
    std::chrono::nanoseconds duration;  // how long its body ran
};

// Runs the case on the calling thread, which takes the case's name and keeps it afterwards. A
// failed check or an escaping exception, in the case or in a thread it started with
// spawn_inheriting_capture, fails it, after its thread's failure report; the case's expected
// outcome then turns that around for should_fail. With `capture`, what its threads write to the
// standard streams comes back as its output; without, it goes to the console as written. With
// `backtraces`, its failed checks capture backtraces.
CaseRun run_case(const CaseDescriptor& descriptor, bool capture, bool backtraces);

}  // namespace zel_harness::detail
