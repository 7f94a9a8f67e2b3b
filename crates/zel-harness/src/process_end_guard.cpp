#include "process_end_guard.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace zel_harness::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Who may touch the guard and its prepared endings: the runner's thread while it hands on an event
// (busy), or the one thread that ends the process (ending), after which nobody else ever again.
enum State : int { kIdle, kBusy, kEnding };

std::atomic<int> state{kIdle};
std::atomic<const ProcessEndGuard*> armed{nullptr};
std::atomic<pid_t> runner_thread{0};

// The case the calling thread works for; trivial, so that a signal handler may read it.
thread_local const CaseDescriptor* thread_case = nullptr;

[[noreturn]] void wait_for_the_end() noexcept {
    for (;;) {
        ::pause();
    }
}

// Takes the guard for the runner's thread. Once the process is ending, the runner stays here: the
// thread that ends it must be the last to write.
void take_for_the_runner() noexcept {
    int expected = kIdle;
    while (!state.compare_exchange_weak(expected, kBusy, std::memory_order_acquire)) {
        if (expected == kEnding) {
            wait_for_the_end();
        }
        expected = kIdle;
    }
}

// Takes the guard for the end of the process once the runner lets go of it. A second thread that
// comes to end it waits for the first to do so.
void take_for_the_end() noexcept {
    for (;;) {
        int expected = kIdle;
        if (state.compare_exchange_strong(expected, kEnding, std::memory_order_acquire)) {
            return;
        }
        if (expected == kEnding) {
            wait_for_the_end();
        }
        const timespec a_millisecond{0, 1'000'000};
        ::nanosleep(&a_millisecond, nullptr);
    }
}

// Writes the endings of the armed guard, if a case of it runs; true when it wrote them, and the
// guard then stays taken for the end.
bool end_reports(std::string_view reason) noexcept {
    // The runner's own thread may hold the guard halfway through an event; a case is not to
    // blame for what happens there, only while that thread runs the case itself.
    if (armed.load(std::memory_order_acquire) == nullptr ||
        (::gettid() == runner_thread.load(std::memory_order_relaxed) && thread_case == nullptr)) {
        return false;
    }
    take_for_the_end();
    const ProcessEndGuard* guard = armed.load(std::memory_order_acquire);
    if (guard != nullptr && guard->write_endings(reason)) {
        return true;
    }
    state.store(kIdle, std::memory_order_release);
    return false;
}

struct FatalSignal {
    int number;
    const char* name;
};

constexpr std::array<FatalSignal, 5> kFatalSignals = {{
    {SIGABRT, "SIGABRT"},
    {SIGSEGV, "SIGSEGV"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
}};

// What the endings say of each fatal signal, made before any handler can run.
const std::array<std::string, kFatalSignals.size()>& signal_reasons() {
    static const std::array<std::string, kFatalSignals.size()> reasons = [] {
        std::array<std::string, kFatalSignals.size()> made;
        for (std::size_t index = 0; index < kFatalSignals.size(); ++index) {
            const FatalSignal& signal = kFatalSignals[index];
            made[index] =
                "signal " + std::to_string(signal.number) + " (" + std::string(signal.name) + ")";
        }
        return made;
    }();
    return reasons;
}

std::array<struct sigaction, kFatalSignals.size()> previous_actions;

void on_fatal_signal(int signal, siginfo_t*, void*) {
    const int saved_errno = errno;
    const auto index = static_cast<std::size_t>(
        std::find_if(kFatalSignals.begin(), kFatalSignals.end(),
                     [&](const FatalSignal& fatal) { return fatal.number == signal; }) -
        kFatalSignals.begin());
    end_reports(signal_reasons()[index]);
    // Under the action it had before, the signal ends the process as it would have without the
    // guard: once this handler returns, a raised signal arrives again, and a fault recurs.
    struct sigaction previous = previous_actions[index];
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) {
        previous.sa_handler = SIG_DFL;
    }
    ::sigaction(signal, &previous, nullptr);
    ::raise(signal);
    errno = saved_errno;
}

void on_exit() {
    if (end_reports("a call of exit")) {
        ::_exit(101);
    }
}

void on_quick_exit() {
    if (end_reports("a call of quick_exit")) {
        ::_exit(101);
    }
}

void install_handlers() {
    signal_reasons();
    static std::once_flag hooks;
    std::call_once(hooks, [] {
        std::atexit(on_exit);
        std::at_quick_exit(on_quick_exit);
    });
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // On the signal stack of the thread, where it has one: a case that overflowed its own stack
    // leaves no room there.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t index = 0; index < kFatalSignals.size(); ++index) {
        ::sigaction(kFatalSignals[index].number, &action, &previous_actions[index]);
    }
}

void restore_handlers() {
    for (std::size_t index = 0; index < kFatalSignals.size(); ++index) {
        ::sigaction(kFatalSignals[index].number, &previous_actions[index], nullptr);
    }
}

}  // namespace

void set_thread_case(const CaseDescriptor* descriptor) noexcept {
    thread_case = descriptor;
}

ProcessEndGuard::ProcessEndGuard(Listener& reports, std::vector<GuardedReport> guarded,
                                 std::size_t filtered_out)
    : reports_(reports),
      guarded_(std::move(guarded)),
      usable_(guarded_.size(), true),
      totals_{.filtered_out = filtered_out},
      started_(Clock::now()) {
    runner_thread.store(::gettid(), std::memory_order_relaxed);
    install_handlers();
    hold();
    armed.store(this, std::memory_order_release);
    release();
}

ProcessEndGuard::~ProcessEndGuard() {
    hold();
    armed.store(nullptr, std::memory_order_release);
    changed_ = false;
    release();
    restore_handlers();
}

void ProcessEndGuard::run_started(std::size_t case_count,
                                  std::optional<std::uint64_t> shuffle_seed) {
    hold();
    reports_.run_started(case_count, shuffle_seed);
    started_ = Clock::now();
}

void ProcessEndGuard::worker_limit_found(std::size_t worker_limit) {
    hold();
    reports_.worker_limit_found(worker_limit);
    changed_ = true;
}

void ProcessEndGuard::case_started(const CaseDescriptor& descriptor) {
    hold();
    reports_.case_started(descriptor);
    running_.push_back({&descriptor, std::vector<FatalText>(guarded_.size())});
    changed_ = true;
}

void ProcessEndGuard::case_still_running(const CaseDescriptor& descriptor,
                                         std::chrono::seconds running_for) {
    hold();
    reports_.case_still_running(descriptor, running_for);
    changed_ = true;
}

void ProcessEndGuard::case_finished(const CaseResult& result) {
    hold();
    reports_.case_finished(result);
    totals_.count(result.outcome);
    std::erase_if(running_,
                  [&](const Running& running) { return running.descriptor == result.descriptor; });
    changed_ = true;
}

void ProcessEndGuard::waiting_for_cases() {
    release();
}

void ProcessEndGuard::run_finished(const RunTotals& totals) {
    hold();
    reports_.run_finished(totals);
    // Cases that fail-fast left behind belong to no run any more.
    running_.clear();
    changed_ = false;
    release();
}

void ProcessEndGuard::hold() noexcept {
    if (!held_) {
        take_for_the_runner();
        held_ = true;
    }
}

void ProcessEndGuard::release() {
    if (changed_) {
        prepare();
        changed_ = false;
    }
    if (held_) {
        held_ = false;
        state.store(kIdle, std::memory_order_release);
    }
}

void ProcessEndGuard::prepare() {
    RunTotals if_one_more_failed = totals_;
    ++if_one_more_failed.failed;
    if_one_more_failed.elapsed = Clock::now() - started_;
    for (std::size_t index = 0; index < guarded_.size(); ++index) {
        usable_[index] = !guarded_[index].writer->error();
        guarded_[index].report->prepare_fatal_ending(if_one_more_failed);
    }
    for (Running& running : running_) {
        for (std::size_t index = 0; index < guarded_.size(); ++index) {
            running.endings[index].clear();
            guarded_[index].report->fatal_ending(*running.descriptor, running.endings[index]);
        }
    }
}

bool ProcessEndGuard::write_endings(std::string_view reason) const noexcept {
    const auto own = std::find_if(running_.begin(), running_.end(), [](const Running& running) {
        return running.descriptor == thread_case;
    });
    if (running_.empty()) {
        return false;
    }
    const Running& blamed = own != running_.end() ? *own : running_.front();
    for (std::size_t index = 0; index < guarded_.size(); ++index) {
        if (usable_[index]) {
            blamed.endings[index].write_to(guarded_[index].fd, reason);
        }
    }
    const std::string_view parts[] = {"error: the process ended with ", reason, " while the case ",
                                      blamed.descriptor->name, " ran\n"};
    for (const std::string_view part : parts) {
        write_all(STDERR_FILENO, part);
    }
    return true;
}

}  // namespace zel_harness::detail
