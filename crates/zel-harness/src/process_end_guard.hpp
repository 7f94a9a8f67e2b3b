#pragma once

#include <chrono>
#include <cstddef>
#include <string>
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

// Keeps a run's reports honest when the whole process ends while cases run: by a signal whose
// default action ends the process (a fault such as SIGSEGV or SIGABRT in a case, SIGTERM or
// SIGINT sent from outside, as a CI system stops a job), or by a call of exit or quick_exit in a
// case. Cases run inside the process, so the run cannot go on, but it can say what happened.
//
// The guard stands between the scheduler and the reports: it hands every event on, and before the
// run waits for its cases has every guarded report prepare how it would end if the process ended
// then. From the first event after a wait until that preparation, an ending waits for it.
// When the process ends, the guard writes, with async-signal-safe calls only, the prepared ending
// of each guarded report whose output still works, then on standard error which cases and why,
// and ends the process: with the signal, raised again under the action it had before, or after an
// exit with status 101, never 0. A signal aimed at the thread that received it (a fault, or one a
// case raised) and an exit blame the case that thread works for; a signal sent to the process as a
// whole blames every running case, as does one received by a thread that works for none. A fault
// of the runner's own thread outside cases blames nobody, and a signal from outside that reaches
// the runner's thread during an event is taken when the event is done.
//
// Signals that the process ignores or handles itself when the guard starts stay as they are,
// except the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), whose handlers run after the
// guard's; SIGKILL and SIGSTOP cannot be caught, and neither can _exit: those end the process
// with reports that stop where they were.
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

    // Whom an ending blames.
    enum class Blame {
        own_case,     // the case the calling thread works for, else every running case
        all_running,  // every running case
    };

    // Writes the endings for the cases `blame` names, ending the process for `reason`; false,
    // with nothing written, when no case runs. Called with the guard's state taken for the end.
    bool write_endings(std::string_view reason, Blame blame) const noexcept;

  private:
    // How the guarded reports would end, blaming some of the running cases.
    struct Ending {
        std::vector<const CaseDescriptor*> cases;
        std::string who;                 // "the case <name>", or "the cases <a> and <b>"
        std::vector<FatalText> reports;  // one per guarded report
    };

    // Takes the guard for the runner's thread, unless it holds it already.
    void hold() noexcept;
    // Prepares the endings when an event changed them, lets go of the guard, and ends the process
    // for a signal from outside that arrived meanwhile.
    void release();
    void prepare();
    void prepare(Ending& ending, const RunTotals& totals);

    Listener& reports_;
    std::vector<GuardedReport> guarded_;
    std::vector<char> usable_;  // per guarded report: its output still worked at the last event
    RunTotals totals_;
    std::chrono::steady_clock::time_point started_;
    std::vector<Ending> running_;  // one per running case, blaming it alone
    Ending all_running_;           // with more than one running case, blaming them all
    bool held_ = false;            // by the runner's thread, since an event
    bool changed_ = false;         // by an event since the endings were prepared
};

// Makes the calling thread work for the case of `descriptor` (none for null), for the guard to
// know whom to blame.
void set_thread_case(const CaseDescriptor* descriptor) noexcept;

}  // namespace zel_harness::detail
