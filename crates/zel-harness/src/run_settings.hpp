#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "options.hpp"
#include "terminal_colours.hpp"
#include "time_limits.hpp"
#include "variable_error.hpp"
#include "zel_harness/runner.hpp"

namespace zel_harness::detail {

// Everything a run takes from its command line and its environment, resolved once at its start:
// nothing after reads either again.
struct RunSettings {
    std::string program;  // the first argument: names the junit suite
    Options options = {};
    bool capture = true;      // collect what cases print
    bool backtraces = false;  // failed checks in cases capture backtraces (ZEL_BACKTRACE)
    // The most cases that run at once, as --test-threads or ZEL_TEST_THREADS state it, when cases
    // run; without either, the run finds it once it knows how many cases run.
    std::optional<std::size_t> stated_worker_limit = std::nullopt;
    // The thresholds of --report-time and --ensure-time, when either is given and cases run.
    std::optional<TimeLimits> time_limits = std::nullopt;
    // The seed of a shuffled run, when one is asked for and cases run.
    std::optional<std::uint64_t> shuffle_seed = std::nullopt;
    // The colours of the console report, when it is painted.
    std::optional<TerminalColours> colours = std::nullopt;
    std::chrono::seconds still_running_after{60};
    // How many processors the run may use, for a worker limit that is not stated.
    std::size_t (*available_processors)() = nullptr;
};

// --help: the usage text to print.
struct UsageRequest {
    std::string text;
};

// A variable that stops the run before it starts, with a failure report of the calling thread.
struct VariableFailure {
    VariableError error;
    bool backtraces;  // whether ZEL_BACKTRACE asked for backtraces, which the report mentions
};

using ResolvedRun = std::variant<RunSettings, UsageRequest, OptionError, VariableFailure>;

// Checks the command line of `context` and reads what the run needs of its environment, in this
// order: the options (ZEL_UNSTABLE unlocks -Z), ZEL_BACKTRACE, ZEL_TEST_NOCAPTURE, and only when
// cases are to run: the worker limit (ZEL_TEST_THREADS unless --test-threads is given), the
// time thresholds, the shuffle seed and, when the console report is painted, the terminal
// description (TERM and the variables of its directories).
ResolvedRun resolve_run(const RunContext& context);

}  // namespace zel_harness::detail
