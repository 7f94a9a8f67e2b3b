/*
 * Runs each batch of tasks on the caller's thread and the pool's workers. run publishes the task
 * under the mutex and advances the generation. Each worker woken by that change claims indices
 * from the shared atomic counter under its own slot. The caller claims as slot 0, then waits until
 * every worker has counted itself out of busy_.
 */
#include "worker_pool.hpp"

#include <sched.h>

#include <system_error>

namespace zel_codegen::eval {

// Falls back to the hardware count when the affinity call fails or reports no processors;
// hardware_concurrency may return 0, hence the floor of 1.
std::uint32_t available_processors() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<std::uint32_t>(count);
        }
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void WorkerPool::start_workers(std::size_t wanted) {
    while (workers_.size() < wanted) {
        const auto slot = static_cast<std::uint32_t>(workers_.size() + 1);
        try {
            // Slot 0 is the caller's, so workers count from 1; a new worker gets the current
            // generation, so it waits for the next batch instead of running one already under way.
            workers_.emplace_back(&WorkerPool::work, this, slot, generation_);
        } catch (const std::system_error&) {
            return;
        }
    }
}

void WorkerPool::run(std::uint64_t count, Trampoline trampoline, const void* task) {
    {
        const std::lock_guard lock(mutex_);
        // Workers needed beside the caller; busy_ counts every started worker, and those whose
        // slot is at or past count return from take_tasks at once.
        start_workers(std::min<std::uint64_t>(threads_, count) - 1);
        trampoline_ = trampoline;
        task_ = task;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        busy_ = workers_.size();
        ++generation_;
    }
    wake_.notify_all();
    take_tasks(0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
}

void WorkerPool::work(std::uint32_t slot, std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != generation; });
        if (stopping_) {
            return;
        }
        generation = generation_;
        lock.unlock();
        take_tasks(slot);
        lock.lock();
        if (--busy_ == 0) {
            done_.notify_one();
        }
    }
}

void WorkerPool::take_tasks(std::uint32_t slot) noexcept {
    // A piece of fewer tasks than threads has slots for that many alone.
    if (slot >= count_) {
        return;
    }
    for (std::uint64_t index; (index = next_.fetch_add(1, std::memory_order_relaxed)) < count_;) {
        trampoline_(task_, index, slot);
    }
}

}  // namespace zel_codegen::eval
