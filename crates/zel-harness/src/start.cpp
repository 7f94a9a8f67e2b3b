#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "failure_report.hpp"
#include "run_process.hpp"
#include "thread_name.hpp"
#include "zel_harness/runner.hpp"

namespace zel_harness {
namespace {

// The process arguments as start received them, for run_registry, which takes none.
std::vector<std::string>& process_args() {
    static std::vector<std::string> args;
    return args;
}

std::optional<std::string> process_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

int start(int argc, char** argv, void (*harness_main)()) {
    process_args().assign(argv, argv + argc);
    detail::set_thread_name("main");
    try {
        harness_main();
        return 0;
    } catch (...) {
        // Backtraces belong to the run's cases; a failure outside them shows none.
        detail::report_thread_failure(std::current_exception(), ZEL_SOURCE_LOCATION(), false);
        return 101;
    }
}

void run_registry(Registry registry) {
    // A reader that closed its end of the pipe then shows as EPIPE on the next write, which the
    // run reports, instead of ending the process without a word.
    std::signal(SIGPIPE, SIG_IGN);
    const RunContext context{
        .args = process_args(),
        .environment = process_environment,
        .stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1,
    };
    const int status = detail::run_process(registry, context);
    if (status != 0) {
        std::exit(status);
    }
}

}  // namespace zel_harness
