#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zel_codegen::eval {

// The processors this process may run on: its affinity mask where the system has one, else the
// hardware's count; at least 1.
std::uint32_t available_processors() noexcept;

// The threads one evaluation computes on: the caller's own and up to `threads` - 1 workers, each
// started the first time a piece of work has tasks for it, and all joined when the pool goes. A
// worker that cannot be started leaves the work to the threads there are. One pool serves one
// caller at a time; pools of concurrent evaluations share nothing.
class WorkerPool {
  public:
    explicit WorkerPool(std::uint32_t threads) noexcept : threads_(std::max(threads, 1u)) {}
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::uint32_t threads() const noexcept { return threads_; }

    // The number of distinct slots for_each(count, ...) hands its tasks: scratch for that many
    // is scratch for every thread.
    std::uint32_t slots(std::uint64_t count) const noexcept {
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(threads_, std::max<std::uint64_t>(count, 1)));
    }

    // Calls task(index, slot) once for every index below `count`, spread over the threads, the
    // caller's among them, and returns when every call has returned; all on the caller's thread
    // when `spread` is false, for work too small to be worth handing out. `slot` is below
    // slots(count) and no two calls running at once share it, so that a task may use scratch
    // of its slot. Which thread runs which index is not fixed, so a task's result must not
    // depend on it. Tasks do not throw.
    template <class Task>
    void for_each(std::uint64_t count, const Task& task, bool spread = true) {
        if (count <= 1 || threads_ == 1 || !spread) {
            for (std::uint64_t index = 0; index < count; ++index) {
                task(index, 0u);
            }
            return;
        }
        run(count, &call<Task>, &task);
    }

    // Element-wise work: calls task(begin, end) for consecutive pieces of [0, elements) of
    // elementwise_piece elements (the last one shorter), as for_each does.
    template <class Task>
    void for_each_piece(std::uint64_t elements, const Task& task) {
        for_each((elements + elementwise_piece - 1) / elementwise_piece,
                 [&](std::uint64_t piece, std::uint32_t) {
                     const std::uint64_t begin = piece * elementwise_piece;
                     task(begin, std::min(elements, begin + elementwise_piece));
                 });
    }

    // Large enough that handing a piece to a thread costs little beside its work, small enough
    // that the pieces of a tensor of a megabyte are shared out evenly.
    static constexpr std::uint64_t elementwise_piece = std::uint64_t{1} << 15;

    // The floating-point operations of matrix products below which they stay on the caller's
    // thread: a few tens of microseconds, about what starting a thread, and the matrix library's
    // buffers for it, costs.
    static constexpr double least_spread_flops = 1 << 24;

  private:
    using Trampoline = void (*)(const void* task, std::uint64_t index, std::uint32_t slot);

    template <class Task>
    static void call(const void* task, std::uint64_t index, std::uint32_t slot) {
        (*static_cast<const Task*>(task))(index, slot);
    }

    void run(std::uint64_t count, Trampoline trampoline, const void* task);
    // Starts workers until there are `wanted`, or one cannot be started; under the lock.
    void start_workers(std::size_t wanted);
    void work(std::uint32_t slot, std::uint64_t generation);
    void take_tasks(std::uint32_t slot) noexcept;

    const std::uint32_t threads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    // Workers wait here for the next piece of work, or for the pool to go.
    std::condition_variable wake_;
    // The caller waits here for every worker to be done with the current piece.
    std::condition_variable done_;
    std::uint64_t generation_ = 0;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    // The current piece of work, set under the lock before its generation is announced.
    Trampoline trampoline_ = nullptr;
    const void* task_ = nullptr;
    std::uint64_t count_ = 0;
    std::atomic<std::uint64_t> next_{0};
};

}  // namespace zel_codegen::eval
