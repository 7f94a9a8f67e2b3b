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

}  // namespace

RunTotals run_scheduled(const Selection& selection, const ScheduleSettings& settings,
                        Listener& report, const std::function<bool()>& stop) {
    const Clock::time_point run_started = Clock::now();
    RunTotals totals{.filtered_out = selection.filtered_out};
    const auto finish = [&](CaseResult result) {
        totals.count(result.outcome);
        report.case_finished(result);
    };
    report.run_started(selection.cases.size(), selection.shuffle_seed);
    std::optional<std::size_t> worker_limit = settings.worker_limit;
    if (worker_limit) {
        report.worker_limit_found(*worker_limit);
    }
    // Whether cases that run may be reported as still running; while the limit is unknown they
    // may yet be.
    const auto watch_long_runs = [&] { return worker_limit.value_or(2) > 1; };
    std::optional<Clock::time_point> first_started;
    CaseWorkers workers(settings.capture, settings.backtraces, worker_limit == 1);
    std::vector<RunningCase> running;
    std::vector<Completion> done;
    std::size_t next = 0;
    const auto failing_fast = [&] { return settings.fail_fast && totals.failed > 0; };
    const auto may_start = [&] {
        return next < selection.cases.size() && !stop() && !failing_fast();
    };
    while (may_start() || !running.empty()) {
        while (running.size() < worker_limit.value_or(1) && may_start()) {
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
                    // Only a case that may be reported as still running needs its start time.
                    running.push_back({slot, selected.descriptor,
                                       watch_long_runs() ? Clock::now() : Clock::time_point()});
                    if (!first_started) {
                        first_started = running.back().started;
                    }
                    workers.start(slot, *selected.descriptor);
                    break;
            }
        }
        if (failing_fast()) {
            break;
        }
        if (running.empty()) {
            continue;
        }

        std::optional<Clock::time_point> deadline;
        const auto due_at = [&](Clock::time_point due) {
            deadline = deadline ? std::min(*deadline, due) : due;
        };
        if (!worker_limit) {
            due_at(*first_started + kFindLimitAfter);
        } else if (watch_long_runs()) {
            for (const RunningCase& case_ : running) {
                if (!case_.reported_still_running) {
                    due_at(case_.started + settings.still_running_after);
                }
            }
        }
        report.waiting_for_cases();
        workers.take(deadline, done);
        for (Completion& completion : done) {
            const auto finished = std::find_if(
                running.begin(), running.end(),
                [&](const RunningCase& case_) { return case_.slot == completion.slot; });
            const CaseDescriptor& descriptor = *finished->descriptor;
            running.erase(finished);
            finish(result_of(descriptor, std::move(completion.run), settings.ensure_time));
        }
        done.clear();
        if (!worker_limit && (!running.empty() || may_start()) &&
            Clock::now() - *first_started >= kFindLimitAfter) {
            worker_limit = settings.find_worker_limit();
            report.worker_limit_found(*worker_limit);
        }
        if (running.empty() || !worker_limit || !watch_long_runs()) {
            continue;
        }
        const Clock::time_point now = Clock::now();
        for (RunningCase& case_ : running) {
            if (!case_.reported_still_running &&
                now - case_.started >= settings.still_running_after) {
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
