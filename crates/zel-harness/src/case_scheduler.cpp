#include "case_scheduler.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "case_workers.hpp"

namespace zel_harness::detail {
namespace {

using Clock = std::chrono::steady_clock;

// How long a run whose worker limit is not stated goes on, one case at a time, before the limit is
// found: counting the processors and starting a second worker cost more than many a whole run of
// short cases, and the limit changes nothing in the reports of cases that end before it is known.
// A longer run loses at most this long of parallel work.
constexpr std::chrono::milliseconds kFindLimitAfter{10};

struct RunningCase {
    std::size_t slot;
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

// One run of the selected cases, step by step: start what may start, wait for completions or the
// next deadline, report what completed, find the worker limit when it is due, and report cases that
// still run.
class Schedule {
  public:
    Schedule(const Selection& selection, const ScheduleSettings& settings, Listener& report,
             const std::function<bool()>& stop)
        : selection_(selection),
          settings_(settings),
          report_(report),
          stop_(stop),
          started_(Clock::now()),
          totals_{.filtered_out = selection.filtered_out},
          worker_limit_(settings.worker_limit),
          workers_(settings.capture, settings.backtraces, worker_limit_ == 1) {}

    RunTotals run() {
        report_.run_started(selection_.cases.size(), selection_.shuffle_seed);
        if (worker_limit_) {
            report_.worker_limit_found(*worker_limit_);
        }
        while (may_start() || !running_.empty()) {
            start_cases();
            if (failing_fast()) {
                break;
            }
            if (running_.empty()) {
                continue;
            }
            const std::optional<Clock::time_point> deadline = next_deadline();
            report_.waiting_for_cases();
            workers_.take(deadline, done_);
            finish_completed();
            find_worker_limit_when_due();
            report_cases_still_running();
        }
        totals_.elapsed = Clock::now() - started_;
        report_.run_finished(totals_);
        return totals_;
    }

  private:
    // Until the worker limit is found, one case at a time.
    std::size_t most_running() const { return worker_limit_.value_or(1); }

    // Whether running cases may be reported as still running; while the limit is unknown they may
    // yet be.
    bool watch_long_runs() const { return worker_limit_.value_or(2) > 1; }

    bool failing_fast() const { return settings_.fail_fast && totals_.failed > 0; }

    bool may_start() const {
        return next_ < selection_.cases.size() && !stop_() && !failing_fast();
    }

    void start_cases() {
        while (running_.size() < most_running() && may_start()) {
            start(next_++);
        }
    }

    // Starts the case in `slot`; one that is not run starts and finishes at once.
    void start(std::size_t slot) {
        const SelectedCase& selected = selection_.cases[slot];
        report_.case_started(*selected.descriptor);
        switch (selected.disposition) {
            case Disposition::ignore:
                finish({selected.descriptor, Outcome::ignored, selected.ignore_message, {}});
                break;
            case Disposition::compile_only:
                finish({selected.descriptor, Outcome::passed, std::nullopt, {}});
                break;
            case Disposition::run:
                // Only a case that may be reported as still running needs its start time.
                running_.push_back({slot, selected.descriptor,
                                    watch_long_runs() ? Clock::now() : Clock::time_point()});
                if (!first_started_) {
                    first_started_ = running_.back().started;
                }
                workers_.start(slot, *selected.descriptor);
                break;
        }
    }

    void finish(const CaseResult& result) {
        totals_.count(result.outcome);
        report_.case_finished(result);
    }

    // When the run must look up from waiting: to find the worker limit, or to report a case that
    // still runs; none when only a completion matters.
    std::optional<Clock::time_point> next_deadline() const {
        if (!worker_limit_) {
            return *first_started_ + kFindLimitAfter;
        }
        std::optional<Clock::time_point> deadline;
        if (watch_long_runs()) {
            for (const RunningCase& running : running_) {
                if (!running.reported_still_running) {
                    const Clock::time_point due = running.started + settings_.still_running_after;
                    deadline = deadline ? std::min(*deadline, due) : due;
                }
            }
        }
        return deadline;
    }

    void finish_completed() {
        for (Completion& completion : done_) {
            const auto finished = std::find_if(
                running_.begin(), running_.end(),
                [&](const RunningCase& running) { return running.slot == completion.slot; });
            const CaseDescriptor& descriptor = *finished->descriptor;
            running_.erase(finished);
            finish(result_of(descriptor, std::move(completion.run), settings_.ensure_time));
        }
        done_.clear();
    }

    void find_worker_limit_when_due() {
        if (!worker_limit_ && (!running_.empty() || may_start()) &&
            Clock::now() - *first_started_ >= kFindLimitAfter) {
            worker_limit_ = settings_.find_worker_limit();
            report_.worker_limit_found(*worker_limit_);
        }
    }

    void report_cases_still_running() {
        if (running_.empty() || !worker_limit_ || !watch_long_runs()) {
            return;
        }
        const Clock::time_point now = Clock::now();
        for (RunningCase& running : running_) {
            if (!running.reported_still_running &&
                now - running.started >= settings_.still_running_after) {
                report_.case_still_running(*running.descriptor, settings_.still_running_after);
                running.reported_still_running = true;
            }
        }
    }

    const Selection& selection_;
    const ScheduleSettings& settings_;
    Listener& report_;
    const std::function<bool()>& stop_;
    const Clock::time_point started_;
    RunTotals totals_;
    std::optional<std::size_t> worker_limit_;
    std::optional<Clock::time_point> first_started_;
    CaseWorkers workers_;
    std::vector<RunningCase> running_;
    std::vector<Completion> done_;
    std::size_t next_ = 0;  // the slot of the next case to start
};

}  // namespace

RunTotals run_scheduled(const Selection& selection, const ScheduleSettings& settings,
                        Listener& report, const std::function<bool()>& stop) {
    return Schedule(selection, settings, report, stop).run();
}

}  // namespace zel_harness::detail
