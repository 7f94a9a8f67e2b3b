#include "case_scheduler.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "case_workers.hpp"

namespace zel_harness::detail {
namespace {

using Clock = std::chrono::steady_clock;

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
    CaseWorkers workers(settings.capture, settings.backtraces, settings.worker_limit == 1);
    // When the limit takes finding, the lone case runs meanwhile; it is reported started once the
    // limit is known, which with capture on shows nothing different on the console.
    std::optional<Clock::time_point> started_early;
    if (!settings.worker_limit && !stop()) {
        started_early = Clock::now();
        workers.start(0, *selection.cases.front().descriptor);
    }
    const std::size_t worker_limit =
        settings.worker_limit ? *settings.worker_limit : settings.find_worker_limit();
    report.worker_limit_found(worker_limit);
    const bool watch_long_runs = worker_limit > 1;

    std::vector<RunningCase> running;
    std::vector<Completion> done;
    std::size_t next = 0;
    const auto failing_fast = [&] { return settings.fail_fast && totals.failed > 0; };
    const auto may_start = [&] {
        return next < selection.cases.size() && !stop() && !failing_fast();
    };
    while (may_start() || !running.empty()) {
        while (running.size() < worker_limit && may_start()) {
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
                    if (slot == 0 && started_early) {
                        running.push_back({slot, selected.descriptor, *started_early});
                        break;
                    }
                    // Only a case that may be reported as still running needs its start time.
                    running.push_back({slot, selected.descriptor,
                                       watch_long_runs ? Clock::now() : Clock::time_point()});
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
        for (const RunningCase& case_ : running) {
            if (watch_long_runs && !case_.reported_still_running) {
                const Clock::time_point due = case_.started + settings.still_running_after;
                deadline = deadline ? std::min(*deadline, due) : due;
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
        if (watch_long_runs) {
            const Clock::time_point now = Clock::now();
            for (RunningCase& case_ : running) {
                if (!case_.reported_still_running &&
                    now - case_.started >= settings.still_running_after) {
                    report.case_still_running(*case_.descriptor, settings.still_running_after);
                    case_.reported_still_running = true;
                }
            }
        }
    }
    totals.elapsed = Clock::now() - run_started;
    report.run_finished(totals);
    return totals;
}

}  // namespace zel_harness::detail
