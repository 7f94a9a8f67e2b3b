#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "case_execution.hpp"
#include "signal_stack.hpp"
#include "zel_harness/case.hpp"

namespace zel_harness::detail {

// A case that ran, as a worker hands it back.
struct Completion {
    std::size_t slot;  // what the case was started with
    CaseRun run;
};

// The threads that run cases for the runner's thread: each is started when a case finds no idle
// one, up to the most cases that run at once, and then runs case after case, taking each case's
// name while it runs it. When cases run one at a time, no thread is started: the runner's own
// thread runs each case when it takes it, under the case's name, and gets its own name back.
// Every thread that runs cases has a signal stack of its own while it does, so that a case that
// overflows its stack can still be reported.
class CaseWorkers {
  public:
    // With `on_this_thread`, cases run on the thread that takes them, which is the one that makes
    // and destroys this.
    CaseWorkers(bool capture, bool backtraces, bool on_this_thread);
    // Tells the workers to end once idle, without waiting for them: a case still running (one that
    // fail-fast left behind) finishes unheard.
    ~CaseWorkers();
    CaseWorkers(const CaseWorkers&) = delete;
    CaseWorkers& operator=(const CaseWorkers&) = delete;

    // Hands the case to an idle worker, or to a new one when none is idle; on_this_thread, keeps
    // it for the next take.
    void start(std::size_t slot, const CaseDescriptor& descriptor);

    // Waits for at least one case to complete, or until `deadline` when there is one, and moves
    // every completion there is into `done`. On_this_thread, runs the cases kept by start first.
    void take(std::optional<std::chrono::steady_clock::time_point> deadline,
              std::vector<Completion>& done);

  private:
    struct Shared;

    std::shared_ptr<Shared> shared_;  // shared with the workers, which may outlive this
    bool capture_;
    bool backtraces_;
    bool on_this_thread_;
    std::optional<SignalStack> signal_stack_;  // on_this_thread, the runner's own
};

}  // namespace zel_harness::detail
