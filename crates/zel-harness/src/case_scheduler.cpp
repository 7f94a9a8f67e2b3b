#include "case_scheduler.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "case_execution.hpp"

namespace zel_harness::detail {
namespace {

using Clock = std::chrono::steady_clock;

struct Completion {
    std::size_t slot;  // index of the case in the selection
    CaseRun run;
};

// Where case threads leave their results for the runner's thread.
class CompletionQueue {
  public:
    void push(Completion completion) {
        {
            const std::lock_guard lock(mutex_);
            completions_.push_back(std::move(completion));
        }
        ready_.notify_one();
    }

    // Waits for at least one completion, or until `deadline` when there is one, and takes all
    // completions that are there.
    std::deque<Completion> take(std::optional<Clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        const auto any = [&] { return !completions_.empty(); };
        if (deadline) {
            ready_.wait_until(lock, *deadline, any);
        } else {
            ready_.wait(lock, any);
        }
        return std::exchange(completions_, {});
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Completion> completions_;
};

struct RunningCase {
    std::thread thread;
    const CaseDescriptor* descriptor;
    Clock::time_point started;
    bool reported_still_running = false;
};

// The result of a case that ran; under --ensure-time one that passed too slowly fails.
CaseResult result_of(const CaseDescriptor& descriptor, CaseRun run, const TimeLimits* ensure_time) {
    CaseResult result{
        &descriptor, run.outcome, std::nullopt, std::move(run.output), std::move(run.failure),
        run.duration};
    if (ensure_time != nullptr && result.outcome == Outcome::passed) {
        if (std::optional<std::string> excess =
                ensure_time->excess(descriptor.kind, run.duration)) {
            result.outcome = Outcome::failed;
            result.output += "note: " + *excess + "\n";
            result.failure = std::move(*excess);
        }
    }
    return result;
}

}  // namespace

RunTotals run_scheduled(const Selection& selection, const ScheduleSettings& settings,
                        Listener& report, const std::function<bool()>& stop) {
    const Clock::time_point run_started = Clock::now();
    RunTotals totals{.filtered_out = selection.filtered_out};
    const auto finish = [&](CaseResult result) {
        totals.count(result.outcome);
        report.case_finished(result);
    };
    const bool watch_long_runs = settings.worker_limit > 1;

    report.run_started(selection.cases.size(), selection.shuffle_seed);
    // Shared with the case threads, which may outlive this call when fail-fast leaves them.
    const auto completions = std::make_shared<CompletionQueue>();
    std::map<std::size_t, RunningCase> running;
    std::size_t next = 0;
    const auto failing_fast = [&] { return settings.fail_fast && totals.failed > 0; };
    const auto may_start = [&] {
        return next < selection.cases.size() && !stop() && !failing_fast();
    };
    while (may_start() || !running.empty()) {
        while (running.size() < settings.worker_limit && may_start()) {
            const std::size_t slot = next++;
            const SelectedCase& selected = selection.cases[slot];
            report.case_started(*selected.descriptor);
            switch (selected.disposition) {
                case Disposition::ignore:
                    finish({selected.descriptor, Outcome::ignored, selected.ignore_message, {}});
                    break;
                case Disposition::compile_only:
                    finish({selected.descriptor, Outcome::passed, std::nullopt, {}});
                    break;
                case Disposition::run:
                    running.emplace(
                        slot, RunningCase{
                                  std::thread([completions, slot, descriptor = selected.descriptor,
                                               capture = settings.capture,
                                               backtraces = settings.backtraces] {
                                      completions->push(
                                          {slot, run_case(*descriptor, capture, backtraces)});
                                  }),
                                  selected.descriptor, Clock::now()});
                    break;
            }
        }
        if (failing_fast()) {
            for (auto& [slot, case_] : running) {
                case_.thread.detach();
            }
            break;
        }
        if (running.empty()) {
            continue;
        }

        std::optional<Clock::time_point> deadline;
        for (const auto& [slot, case_] : running) {
            if (watch_long_runs && !case_.reported_still_running) {
                const Clock::time_point due = case_.started + settings.still_running_after;
                deadline = deadline ? std::min(*deadline, due) : due;
            }
        }
        for (Completion& completion : completions->take(deadline)) {
            const auto done = running.find(completion.slot);
            done->second.thread.join();
            finish(result_of(*done->second.descriptor, std::move(completion.run),
                             settings.ensure_time));
            running.erase(done);
        }
        for (auto& [slot, case_] : running) {
            if (watch_long_runs && !case_.reported_still_running &&
                Clock::now() - case_.started >= settings.still_running_after) {
                report.case_still_running(*case_.descriptor, settings.still_running_after);
                case_.reported_still_running = true;
            }
        }
    }
    totals.elapsed = Clock::now() - run_started;
    report.run_finished(totals);
    return totals;
}

}  // namespace zel_harness::detail
