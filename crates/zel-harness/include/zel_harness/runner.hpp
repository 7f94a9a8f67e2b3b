#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zel_harness/case.hpp"

namespace zel_harness {

// The process's start routine, called by `main` with its arguments: records the arguments for
// run_registry, names the main thread "main" and calls `harness_main`. Returns the exit status
// for `main` to return: 0 when `harness_main` returns, 101 when it stops on a failure, whose
// report then goes to standard error.
int start(int argc, char** argv, void (*harness_main)());

// Runs `registry` under the command line recorded by start and the process environment, with the
// report on standard output and standard error. Returns when the run succeeded, listed or showed
// help; ends the process with status 101 on bad options, an output error or a failed case. When
// the process ends while cases run, by a signal whose default action ends it (raised in a case
// or sent from outside) or by a call of exit or quick_exit in a case, every report closes with the
// cases that were running failed, and the process then ends by that signal, or with status 101
// after an exit. _exit, _Exit and SIGKILL cannot be seen from inside: they leave the reports where
// they stopped.
void run_registry(Registry registry);

// A destination of report text.
class Output {
  public:
    virtual ~Output() = default;
    // Writes all of `bytes`, or returns the error that stopped it.
    virtual std::error_code write(std::string_view bytes) = 0;
};

// The value of an environment variable; nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// Everything a run reads besides its registry.
struct RunContext {
    // The process arguments: the program name first, then options and filters.
    std::vector<std::string> args;
    Environment environment = [](std::string_view) { return std::optional<std::string>(); };
    // Whether standard output is a terminal, for --color auto.
    bool stdout_is_terminal = false;
    // How long a case may run before the report says that it still runs.
    std::chrono::seconds still_running_after{60};
    // How many processors the run may use, asked only when neither --test-threads nor
    // ZEL_TEST_THREADS states the worker limit; null counts those of the process (its CPU
    // affinity and the CPU quota of its control group).
    std::size_t (*available_processors)() = nullptr;
};

// One whole run, in process: parses the command line, selects, lists or runs and reports the
// cases, and returns the exit status (0 or 101). A malformed variable, such as ZEL_TEST_THREADS,
// stops it before any case runs with the calling thread's failure report on `err`.
int run(Registry registry, const RunContext& context, Output& out, Output& err);

}  // namespace zel_harness
