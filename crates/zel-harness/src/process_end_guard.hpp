#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "output.hpp"
#include "report.hpp"

namespace zel_harness::detail {

// A report that the guard keeps honest, and where it writes.
struct GuardedReport {
    Listener* report;
    const ReportWriter* writer;  // whose error keeps a broken output out of the ending
    int fd;
};

// Keeps a run's reports honest when a running case ends the whole process before it finishes:
// by a fatal signal (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL) or by a call of exit or
// quick_exit. Cases run inside the process, so the run cannot go on, but it can say what
// happened.
//
// The guard stands between the scheduler and the reports: it hands every event on, and before the
// run waits for its cases has every guarded report prepare how it would end if a running case
// ended the process then. From the first event after a wait until that preparation, a case that
// ends the process waits for it.
// When one does, the guard writes, with async-signal-safe calls only, the prepared ending of each
// guarded report whose output still works, then on standard error which case and why, and ends
// the process: with the signal, re-raised under the action it had before, or
// after an exit with status 101, never 0. The case blamed is the one the ending thread works for,
// else the first of those running.
//
// One guard at a time, on the thread that runs the scheduler; it is armed while it exists.
class ProcessEndGuard final : public Listener {
  public:
    // `reports` hears every event; `guarded` are the ones with prepared endings, among them.
    ProcessEndGuard(Listener& reports, std::vector<GuardedReport> guarded,
                    std::size_t filtered_out);
    ~ProcessEndGuard() override;
    ProcessEndGuard(const ProcessEndGuard&) = delete;
    ProcessEndGuard& operator=(const ProcessEndGuard&) = delete;

    void run_started(std::size_t case_count, std::optional<std::uint64_t> shuffle_seed) override;
    void worker_limit_found(std::size_t worker_limit) override;
    void case_started(const CaseDescriptor& descriptor) override;
    void case_still_running(const CaseDescriptor& descriptor,
                            std::chrono::seconds running_for) override;
    void case_finished(const CaseResult& result) override;
    void waiting_for_cases() override;
    void run_finished(const RunTotals& totals) override;

    // Writes the endings for the case the calling thread works for (or the first running one),
    // ending the process for `reason`; false, with nothing written, when no case runs. Called
    // with the guard's state taken for the end.
    bool write_endings(std::string_view reason) const noexcept;

  private:
    struct Running {
        const CaseDescriptor* descriptor;
        std::vector<FatalText> endings;  // one per guarded report
    };

    // Takes the guard for the runner's thread, unless it holds it already.
    void hold() noexcept;
    // Prepares the endings when an event changed them, and lets go of the guard.
    void release();
    void prepare();

    Listener& reports_;
    std::vector<GuardedReport> guarded_;
    std::vector<char> usable_;  // per guarded report: its output still worked at the last event
    RunTotals totals_;
    std::chrono::steady_clock::time_point started_;
    std::vector<Running> running_;
    bool held_ = false;     // by the runner's thread, since an event
    bool changed_ = false;  // by an event since the endings were prepared
};

// Makes the calling thread work for the case of `descriptor` (none for null), for the guard to
// know whom to blame.
void set_thread_case(const CaseDescriptor* descriptor) noexcept;

}  // namespace zel_harness::detail
