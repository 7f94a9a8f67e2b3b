// A program on the case runner whose registry holds one case of every kind the runner has to
// handle; the runner's tests start it as a subprocess and read its streams and exit status.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zel_harness/capture.hpp"
#include "zel_harness/check.hpp"
#include "zel_harness/declared_cases.hpp"
#include "zel_harness/runner.hpp"

namespace fixture {

ZEL_CASE(fixture, failing_assertion) {
    ZEL_CHECK(1 + 1 == 3);
}

ZEL_CASE(fixture, failing_equality) {
    std::cout << "before the check\n";
    ZEL_CHECK_EQ(2 + 2, 5, "random case ", 17);
}

ZEL_CASE(fixture, passing) {
    ZEL_CHECK_EQ(2 + 2, 4);
}

ZEL_CASE(fixture, ignored, .ignore = true) {
    passing();
}

ZEL_CASE(fixture, ignored_with_reason, .ignore = true, .ignore_message = "needs a network") {
    passing();
}

ZEL_CASE(fixture, printing) {
    std::cout << "printed to stdout\n";
    std::cerr << "printed to stderr\n";
    std::clog << "printed to clog\n";
    zel_harness::spawn_inheriting_capture([] {
        std::cout << "printed by a helper thread\n";
    }).join();
}

constexpr zel_harness::ExpectedOutcome kFailsAsExpected = {.should_fail = true,
                                                           .failure_contains = "expected failure"};

ZEL_CASE(fixture, should_fail_and_fails, .expected = kFailsAsExpected) {
    ZEL_FAIL("an expected failure");
}

ZEL_CASE(fixture, should_fail_but_passes, .expected = {.should_fail = true}) {}

ZEL_CASE(fixture, slow) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

ZEL_CASE(fixture, throwing) {
    throw std::out_of_range("index 7 is out of range");
}

}  // namespace fixture

// Cases that end the whole process. They run only when ZEL_HARNESS_FIXTURE_ENDS_PROCESS is set,
// behind a passing case; every other registry of the fixture leaves them out.
namespace late {

ZEL_CASE(late, aborts) {
    std::cout << "about to abort\n";
    std::abort();
}

ZEL_CASE(late, exits) {
    std::exit(0);
}

volatile bool deeper_still = true;

// Calls itself until the stack runs out: each frame's buffer is in use across the call, so the
// recursion cannot become a loop.
std::size_t recurse(std::size_t depth) {
    char frame[1024];
    std::memset(frame, static_cast<int>(depth), sizeof frame);
    asm volatile("" : : "r"(frame) : "memory");
    const std::size_t below = deeper_still ? recurse(depth + 1) : 0;
    asm volatile("" : : "r"(frame) : "memory");
    return below + static_cast<unsigned char>(frame[depth % sizeof frame]);
}

ZEL_CASE(late, overflows_stack) {
    std::cout << recurse(0) << "\n";
}

// Whether standard output, read back from its start, holds `text`: the tests send it to a file.
bool printed(std::string_view text) {
    std::string bytes(1 << 16, '\0');
    const ssize_t got = ::pread(STDOUT_FILENO, bytes.data(), bytes.size(), 0);
    return got > 0 &&
           bytes.substr(0, static_cast<std::size_t>(got)).find(text) != std::string::npos;
}

// Aborts once the report names it, which a run whose limit is not stated does when it finds that
// the case runs alone, or after a minute.
ZEL_CASE(late, aborts_once_named) {
    for (int tries = 0; tries < 60'000 && !printed("test late::aborts_once_named ... "); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::abort();
}

// The signal of ZEL_HARNESS_FIXTURE_SIGNAL, by number.
int fixture_signal() {
    const char* number = std::getenv("ZEL_HARNESS_FIXTURE_SIGNAL");
    return number != nullptr ? std::atoi(number) : 0;
}

ZEL_CASE(late, raises_a_signal) {
    std::raise(fixture_signal());
}

std::atomic<bool> waiting_for_a_signal = false;

// Waits for a signal to end the process, and passes if none does within a minute.
ZEL_CASE(late, waits_for_a_signal) {
    waiting_for_a_signal = true;
    for (int second = 0; second < 60; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// Has another process send the signal to this one, as a CI system stops a job, once
// late::waits_for_a_signal runs beside it when it is selected too (ZEL_HARNESS_FIXTURE_BESIDE),
// and waits for the signal to end the process. The sender is this program, started anew.
ZEL_CASE(late, signalled_from_outside) {
    if (std::getenv("ZEL_HARNESS_FIXTURE_BESIDE") != nullptr) {
        while (!waiting_for_a_signal) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const std::string signal = std::to_string(fixture_signal());
    const std::string process = std::to_string(::getpid());
    const char* const argv[] = {"zel-harness-fixture", "--send-signal", signal.c_str(),
                                process.c_str(), nullptr};
    pid_t sender = 0;
    if (::posix_spawn(&sender, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(argv),
                      environ) == 0) {
        int status = 0;
        ::waitpid(sender, &status, 0);
    }
    waits_for_a_signal();
}

}  // namespace late

namespace {

bool ends_the_process(const zel_harness::CaseDescriptor* descriptor) {
    return descriptor->name.starts_with("late::");
}

void harness_main() {
    const bool ending = std::getenv("ZEL_HARNESS_FIXTURE_ENDS_PROCESS") != nullptr;
    if (ending) {
        // Signals such as SIGQUIT and SIGSYS dump core by default: not of a fixture, many times.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
    }
    std::vector<const zel_harness::CaseDescriptor*> registry;
    for (const zel_harness::CaseDescriptor* descriptor : zel_harness::declared_cases()) {
        if (ends_the_process(descriptor) == ending ||
            (ending && descriptor->name == "fixture::passing")) {
            registry.push_back(descriptor);
        }
    }
    zel_harness::run_registry(registry);
}

}  // namespace

int main(int argc, char** argv) {
    // Started by late::signalled_from_outside to send it a signal: "--send-signal SIGNAL PID".
    if (argc == 4 && std::string_view(argv[1]) == "--send-signal") {
        return ::kill(std::atoi(argv[3]), std::atoi(argv[2])) == 0 ? 0 : 1;
    }
    return zel_harness::start(argc, argv, harness_main);
}
