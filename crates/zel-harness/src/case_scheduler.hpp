#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "report.hpp"
#include "selection.hpp"
#include "time_limits.hpp"

namespace zel_harness::detail {

struct ScheduleSettings {
    // The most cases that run at once. Without it the run has capture on: its cases start one at a
    // time, and `find_worker_limit` finds the limit if the run goes on for a while.
    std::optional<std::size_t> worker_limit;
    std::size_t (*find_worker_limit)() = nullptr;
    bool capture;                              // collect what each case prints
    bool backtraces;                           // failed checks capture backtraces
    std::chrono::seconds still_running_after;  // when to say that a case still runs
    bool fail_fast = false;                    // start no case after the first failure
    const TimeLimits* ensure_time = nullptr;   // when set, a case past its critical time fails
};

// Runs and reports the selected cases: each one that runs goes to a thread that takes its name, at
// most the worker limit at once, started in selection order; a worker runs case after case. With a
// limit of 1 they run strictly one after another on the calling thread, which takes each case's
// name while it runs it; with more, each is reported as it completes and one still running after
// `still_running_after` is reported once as such. Once `stop()` turns true no further case starts,
// but those running are waited for. With `fail_fast`, after the first failure no further case
// starts and those still running are left behind, unreported. Returns the totals it reported.
RunTotals run_scheduled(const Selection& selection, const ScheduleSettings& settings,
                        Listener& report, const std::function<bool()>& stop);

}  // namespace zel_harness::detail
