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
// A signal from outside that reached the runner's thread during an event, for the event's end.
std::atomic<int> deferred_signal{0};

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
bool end_reports(std::string_view reason, ProcessEndGuard::Blame blame) noexcept {
    if (armed.load(std::memory_order_acquire) == nullptr) {
        return false;
    }
    take_for_the_end();
    const ProcessEndGuard* guard = armed.load(std::memory_order_acquire);
    if (guard != nullptr && guard->write_endings(reason, blame)) {
        return true;
    }
    state.store(kIdle, std::memory_order_release);
    return false;
}

bool on_runner_thread_outside_cases() noexcept {
    return ::gettid() == runner_thread.load(std::memory_order_relaxed) && thread_case == nullptr;
}

struct FatalSignal {
    int number;
    const char* name;
    // A fault the guard handles whatever the process did with it before, handing it on after.
    bool fault;
};

// The signals numbered below the real-time ones whose default action ends the process.
constexpr FatalSignal kFatalSignals[] = {
    {SIGHUP, "SIGHUP", false},   {SIGINT, "SIGINT", false},   {SIGQUIT, "SIGQUIT", false},
    {SIGILL, "SIGILL", true},    {SIGTRAP, "SIGTRAP", false}, {SIGABRT, "SIGABRT", true},
    {SIGBUS, "SIGBUS", true},    {SIGFPE, "SIGFPE", true},    {SIGUSR1, "SIGUSR1", false},
    {SIGSEGV, "SIGSEGV", true},  {SIGUSR2, "SIGUSR2", false}, {SIGPIPE, "SIGPIPE", false},
    {SIGALRM, "SIGALRM", false}, {SIGTERM, "SIGTERM", false}, {SIGSTKFLT, "SIGSTKFLT", false},
    {SIGXCPU, "SIGXCPU", false}, {SIGXFSZ, "SIGXFSZ", false}, {SIGVTALRM, "SIGVTALRM", false},
    {SIGPROF, "SIGPROF", false}, {SIGIO, "SIGIO", false},     {SIGPWR, "SIGPWR", false},
    {SIGSYS, "SIGSYS", false},
};

// What the guard knows of one signal, by its number.
struct SignalState {
    bool fatal = false;
    bool fault = false;
    bool guarded = false;  // the guard's handler is installed
    std::string reason;    // as the endings give it, made before any handler can run
    struct sigaction previous {};
};

std::array<SignalState, NSIG>& signal_states() {
    static std::array<SignalState, NSIG> states = [] {
        std::array<SignalState, NSIG> made;
        const auto describe = [&](int number, const std::string& name, bool fault) {
            made[number].fatal = true;
            made[number].fault = fault;
            made[number].reason = "signal " + std::to_string(number) + " (" + name + ")";
        };
        for (const FatalSignal& signal : kFatalSignals) {
            describe(signal.number, signal.name, signal.fault);
        }
        for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
            describe(
                number,
                number == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(number - SIGRTMIN),
                false);
        }
        return made;
    }();
    return states;
}

// Whether the signal was aimed at the thread that received it: a fault of that thread (the kernel
// codes of faults are positive; SI_KERNEL is its code for signals to the whole process), or sent
// to it by the process itself (raise, pthread_kill, and the kernel's SIGPIPE and SIGXFSZ for a
// write of that thread).
bool aimed_at_this_thread(const siginfo_t& info) noexcept {
    if (info.si_code > 0) {
        return info.si_code != SI_KERNEL;
    }
    return (info.si_code == SI_TKILL || info.si_code == SI_USER) && info.si_pid == ::getpid();
}

// Puts back the action the signal had before the guard and raises it again: from a handler it
// arrives once the handler returns, otherwise at once, and ends the process as it would have
// without the guard (a fault recurs).
void raise_again(int signal) noexcept {
    struct sigaction previous = signal_states()[static_cast<std::size_t>(signal)].previous;
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) {
        previous.sa_handler = SIG_DFL;
    }
    ::sigaction(signal, &previous, nullptr);
    ::raise(signal);
}

std::string_view reason_of(int signal) noexcept {
    return signal_states()[static_cast<std::size_t>(signal)].reason;
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
    const int saved_errno = errno;
    const bool aimed = aimed_at_this_thread(*info);
    if (on_runner_thread_outside_cases()) {
        if (aimed) {
            // The runner's own failure: no case is to blame.
            raise_again(signal);
            errno = saved_errno;
            return;
        }
        if (state.load(std::memory_order_acquire) == kBusy) {
            // Halfway through an event, which ends before the signal is taken (release).
            int none = 0;
            deferred_signal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
            errno = saved_errno;
            return;
        }
    }
    end_reports(reason_of(signal),
                aimed ? ProcessEndGuard::Blame::own_case : ProcessEndGuard::Blame::all_running);
    raise_again(signal);
    errno = saved_errno;
}

void end_by_exit(std::string_view reason) {
    if (!on_runner_thread_outside_cases() &&
        end_reports(reason, ProcessEndGuard::Blame::own_case)) {
        ::_exit(101);
    }
}

void on_exit() {
    end_by_exit("a call of exit");
}

void on_quick_exit() {
    end_by_exit("a call of quick_exit");
}

// Installs the guard's handler for each fatal signal that keeps its default action, and for the
// faults whatever their action.
void install_handlers() {
    std::array<SignalState, NSIG>& states = signal_states();
    static std::once_flag hooks;
    std::call_once(hooks, [] {
        std::atexit(on_exit);
        std::at_quick_exit(on_quick_exit);
    });
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // On the signal stack of the thread, where it has one: a case that overflowed its own stack
    // leaves no room there. While one ending is written, no other signal interrupts it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        SignalState& signal = states[static_cast<std::size_t>(number)];
        signal.guarded = false;
        if (signal.fatal && ::sigaction(number, nullptr, &signal.previous) == 0 &&
            (signal.fault || ((signal.previous.sa_flags & SA_SIGINFO) == 0 &&
                              signal.previous.sa_handler == SIG_DFL))) {
            signal.guarded = true;
            sigaddset(&action.sa_mask, number);
        }
    }
    for (int number = 1; number < NSIG; ++number) {
        if (states[static_cast<std::size_t>(number)].guarded) {
            ::sigaction(number, &action, nullptr);
        }
    }
}

void restore_handlers() {
    std::array<SignalState, NSIG>& states = signal_states();
    for (int number = 1; number < NSIG; ++number) {
        SignalState& signal = states[static_cast<std::size_t>(number)];
        if (signal.guarded) {
            ::sigaction(number, &signal.previous, nullptr);
            signal.guarded = false;
        }
    }
}

// "the case <a>", "the cases <a> and <b>", "the cases <a>, <b> and <c>".
std::string who(const std::vector<const CaseDescriptor*>& cases) {
    std::string text = cases.size() == 1 ? "the case " : "the cases ";
    for (std::size_t index = 0; index < cases.size(); ++index) {
        if (index > 0) {
            text += index + 1 == cases.size() ? " and " : ", ";
        }
        text += cases[index]->name;
    }
    return text;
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
      started_(Clock::now()),
      all_running_{.cases = {}, .who = {}, .reports = std::vector<FatalText>(guarded_.size())} {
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
    running_.push_back(
        {.cases = {&descriptor}, .who = {}, .reports = std::vector<FatalText>(guarded_.size())});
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
    std::erase_if(running_, [&](const Ending& running) {
        return running.cases.front() == result.descriptor;
    });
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
    if (const int signal = deferred_signal.exchange(0, std::memory_order_relaxed)) {
        end_reports(reason_of(signal), Blame::all_running);
        raise_again(signal);
    }
}

void ProcessEndGuard::prepare() {
    RunTotals totals = totals_;
    totals.elapsed = Clock::now() - started_;
    for (std::size_t index = 0; index < guarded_.size(); ++index) {
        usable_[index] = !guarded_[index].writer->error();
    }
    for (Ending& running : running_) {
        prepare(running, totals);
    }
    if (running_.size() > 1) {
        all_running_.cases.clear();
        for (const Ending& running : running_) {
            all_running_.cases.push_back(running.cases.front());
        }
        prepare(all_running_, totals);
    }
}

void ProcessEndGuard::prepare(Ending& ending, const RunTotals& totals) {
    RunTotals with_them_failed = totals;
    with_them_failed.failed += ending.cases.size();
    for (std::size_t index = 0; index < guarded_.size(); ++index) {
        ending.reports[index].clear();
        guarded_[index].report->fatal_ending(ending.cases, with_them_failed, ending.reports[index]);
    }
    ending.who = who(ending.cases);
}

bool ProcessEndGuard::write_endings(std::string_view reason, Blame blame) const noexcept {
    if (running_.empty()) {
        return false;
    }
    const auto own = std::find_if(running_.begin(), running_.end(), [](const Ending& running) {
        return thread_case != nullptr && running.cases.front() == thread_case;
    });
    const Ending& ending = blame == Blame::own_case && own != running_.end() ? *own
                           : running_.size() == 1                            ? running_.front()
                                                                             : all_running_;
    for (std::size_t index = 0; index < guarded_.size(); ++index) {
        if (usable_[index]) {
            ending.reports[index].write_to(guarded_[index].fd, reason);
        }
    }
    const std::string_view parts[] = {"error: the process ended with ", reason, " while ",
                                      ending.who, " ran\n"};
    for (const std::string_view part : parts) {
        write_all(STDERR_FILENO, part);
    }
    return true;
}

}  // namespace zel_harness::detail
