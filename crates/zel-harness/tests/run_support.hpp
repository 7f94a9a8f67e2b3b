#pragma once

// Helpers for driving the runner in process and reading its report.

#include <sched.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "zel_harness/case.hpp"
#include "zel_harness/runner.hpp"
#include "zel_test_support/process.hpp"

namespace zel_harness::testing {

class StringOutput final : public Output {
  public:
    std::error_code write(std::string_view bytes) override {
        text += bytes;
        return {};
    }
    std::string text;
};

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// One run of `registry` with the arguments after the program name "harness" and the given
// environment, nothing else set.
inline RunResult run_in_process(
    Registry registry, std::vector<std::string> args,
    std::map<std::string, std::string> environment = {},
    std::chrono::seconds still_running_after = std::chrono::seconds(60)) {
    args.insert(args.begin(), "harness");
    RunContext context{
        .args = std::move(args),
        .environment = [environment](std::string_view name) -> std::optional<std::string> {
            const auto found = environment.find(std::string(name));
            return found != environment.end() ? std::optional(found->second) : std::nullopt;
        },
        .still_running_after = still_running_after,
    };
    StringOutput out;
    StringOutput err;
    const int status = run(registry, context, out, err);
    return {status, out.text, err.text};
}

// Texts of the reports that many tests meet, each written here once.

// The summary that ends a console report, its time hidden as normalised hides it.
inline std::string summary_line(bool ok, int passed, int failed, int ignored, int filtered_out) {
    return "\ntest result: " + std::string(ok ? "ok" : "FAILED") + ". " + std::to_string(passed) +
           " passed; " + std::to_string(failed) + " failed; " + std::to_string(ignored) +
           " ignored; 0 measured; " + std::to_string(filtered_out) +
           " filtered out; finished in T.TTs\n\n";
}

// What a failed check's report ends with while backtraces are off.
inline constexpr std::string_view kBacktraceHint =
    "note: run with ZEL_BACKTRACE=1 to see a backtrace of the failed check\n";

// What --logfile writes ahead of the report.
inline const std::string kLogfileWarning = "warning: `--logfile` is deprecated";

// An operating-system error as the reports give it, in this process's words for it.
inline std::string os_error(int number) {
    return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")";
}

// What a run that an output error ended writes on standard error.
inline std::string output_error_line(int number) {
    return "error: io error when listing tests: " + os_error(number) + "\n";
}

// A report with what changes from run to run replaced: the run's time by "T.TT", thread ids by
// "TID". `drop_hint` also removes the backtrace hint, which only the first report of a process
// carries.
inline std::string normalised(std::string report, bool drop_hint = false) {
    report = zel_test_support::normalised(std::move(report));
    if (const std::size_t hint = report.find(kBacktraceHint);
        drop_hint && hint != std::string::npos) {
        report.erase(hint, kBacktraceHint.size());
    }
    return report;
}

// normalised, and the line and column of every place in a source file hidden as "L:C".
inline std::string without_places(std::string report, bool drop_hint = false) {
    return std::regex_replace(normalised(std::move(report), drop_hint),
                              std::regex(R"((\.cpp):\d+:\d+:)"), "$1:L:C:");
}

// Keeps the calling thread, and the threads it starts, on one processor while it lives.
class OnOneProcessor {
  public:
    // Pins only when `pin` is set, for tables of runs with and without.
    explicit OnOneProcessor(bool pin = true) : pinned_(pin) {
        if (!pinned_) {
            return;
        }
        CPU_ZERO(&kept_);
        ::sched_getaffinity(0, sizeof kept_, &kept_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &kept_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~OnOneProcessor() {
        if (pinned_) {
            ::sched_setaffinity(0, sizeof kept_, &kept_);
        }
    }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;

  private:
    bool pinned_;
    cpu_set_t kept_;
};

// A descriptor for tests: a named case that runs `function`.
constexpr CaseDescriptor test_case(std::string_view name, void (*function)()) {
    return {.name = name,
            .source_path = "crates/zel-harness/tests/run_support.hpp",
            .start_line = 3,
            .start_col = 8,
            .end_line = 3,
            .end_col = 12,
            .function = function};
}

}  // namespace zel_harness::testing
