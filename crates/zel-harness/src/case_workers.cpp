#include "case_workers.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "signal_stack.hpp"
#include "thread_name.hpp"

namespace zel_harness::detail {

namespace {

struct Job {
    std::size_t slot;
    const CaseDescriptor* descriptor;
};

}  // namespace

// What the runner's thread and the workers hand each other, under one lock. The containers keep
// their capacity, so a hand-off allocates nothing once the first cases have run.
struct CaseWorkers::Shared {
    std::mutex mutex;
    std::condition_variable work;       // a worker waits here for a case, or for the end
    std::condition_variable completed;  // the runner's thread waits here for completions
    std::vector<Job> jobs;              // handed over, not yet taken, oldest first
    std::vector<Completion> completions;
    std::size_t idle = 0;  // workers without a case and not yet promised one
    bool ending = false;

    // A worker's life: takes the cases handed over until the end.
    void serve(bool capture, bool backtraces) {
        const SignalStack signal_stack;
        for (;;) {
            Job job{};
            {
                std::unique_lock lock(mutex);
                work.wait(lock, [&] { return ending || !jobs.empty(); });
                if (jobs.empty()) {
                    return;
                }
                job = jobs.front();
                jobs.erase(jobs.begin());
            }
            CaseRun run = run_case(*job.descriptor, capture, backtraces);
            {
                const std::lock_guard lock(mutex);
                completions.push_back({job.slot, std::move(run)});
                ++idle;
            }
            completed.notify_one();
        }
    }
};

CaseWorkers::CaseWorkers(bool capture, bool backtraces, bool on_this_thread)
    : shared_(std::make_shared<Shared>()),
      capture_(capture),
      backtraces_(backtraces),
      on_this_thread_(on_this_thread) {
    if (on_this_thread_) {
        signal_stack_.emplace();
    }
}

CaseWorkers::~CaseWorkers() {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->ending = true;
    }
    shared_->work.notify_all();
}

void CaseWorkers::start(std::size_t slot, const CaseDescriptor& descriptor) {
    if (on_this_thread_) {
        shared_->jobs.push_back({slot, &descriptor});
        return;
    }
    bool needs_worker = false;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->jobs.push_back({slot, &descriptor});
        if (shared_->idle > 0) {
            --shared_->idle;
        } else {
            needs_worker = true;
        }
    }
    if (needs_worker) {
        // Never joined: waiting for a worker to end would only delay the report's last line and
        // the end of the process. What the workers share lives until the last of them is gone.
        std::thread([shared = shared_, capture = capture_, backtraces = backtraces_] {
            shared->serve(capture, backtraces);
        }).detach();
    } else {
        shared_->work.notify_one();
    }
}

void CaseWorkers::take(std::optional<std::chrono::steady_clock::time_point> deadline,
                       std::vector<Completion>& done) {
    if (on_this_thread_) {
        const KeptThreadName own_name;
        for (const Job& job : shared_->jobs) {
            done.push_back({job.slot, run_case(*job.descriptor, capture_, backtraces_)});
        }
        shared_->jobs.clear();
        return;
    }
    std::unique_lock lock(shared_->mutex);
    const auto any = [&] { return !shared_->completions.empty(); };
    if (deadline) {
        shared_->completed.wait_until(lock, *deadline, any);
    } else {
        shared_->completed.wait(lock, any);
    }
    for (Completion& completion : shared_->completions) {
        done.push_back(std::move(completion));
    }
    shared_->completions.clear();
}

}  // namespace zel_harness::detail
