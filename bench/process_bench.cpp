// The case runner, timed as whole processes: the self-check program's whole run, its --list and a
// one-case filter, each against the same work done by a plain main with no runner (the floor);
// and four cases that sleep 50 ms each, run with four workers.
//
// The peer runners (bench/peers/four_cases.cpp, built where the peer is installed) do the same
// three against the same floor, as peer_whole_run, peer_list and peer_one_case, one per peer; a
// peer that is not built is skipped with an error.
//
// Each benchmark is one iteration of `runs` process runs, the program and its floor alternating so
// that a drift of the machine hits both alike. Counters:
//   ms, floor_ms      median wall time of a run, start to reaped
//   ratio             ms / floor_ms
//   best_ratio        the same of the shortest runs, the figure that other processes on a shared
//                     machine disturb least
//   peak_kib, floor_peak_kib
//                     the largest peak resident set (ru_maxrss) of the program over `peak_runs`
//                     more runs, started through zel-bench-peak-launcher: a child spawned by this
//                     binary would report this binary's own peak instead
// The programs are taken from the benchmark's own directory; their output goes to /dev/null.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace zel_bench {
namespace {

// A runner's cost over its floor is a few tenths of a millisecond in a run of three or four: on a
// shared machine the medians of 21 runs moved by up to 0.1 between one run of the bench and the
// next, those of 61 by about half as much.
constexpr int runs = 61;
constexpr int peak_runs = 3;

struct ProcessRun {
    double seconds = 0;
    int status = -1;  // the exit status, or -1 when the program did not exit on its own
};

std::filesystem::path program(const std::string& name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

std::vector<char*> argument_vector(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// Runs `arguments` (the program's name first, then its arguments) to its end, with its standard
// output going to `output` (a descriptor) or, given -1, to /dev/null.
ProcessRun run(std::vector<std::string> arguments, int output = -1) {
    arguments.front() = program(arguments.front()).string();
    std::vector<char*> argv = argument_vector(arguments);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output < 0) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    ProcessRun outcome;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return outcome;
    }
    int status = 0;
    const pid_t reaped = waitpid(child, &status, 0);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.status = reaped == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// The peak resident set of one run of `arguments` in KiB, or -1 when it did not exit with
// `expected_status`.
long peak_kib(const std::vector<std::string>& arguments, int expected_status) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return -1;
    }
    std::vector<std::string> launched{"zel-bench-peak-launcher", program(arguments.front())};
    launched.insert(launched.end(), arguments.begin() + 1, arguments.end());
    const ProcessRun launch = run(launched, pipe_ends[1]);
    close(pipe_ends[1]);
    char text[32] = {};
    const ssize_t length = read(pipe_ends[0], text, sizeof text - 1);
    close(pipe_ends[0]);
    return launch.status == expected_status && length > 0 ? std::strtol(text, nullptr, 10) : -1;
}

// The largest peak of `peak_runs` runs, or -1 when one did not exit with `expected_status`.
long largest_peak_kib(const std::vector<std::string>& arguments, int expected_status = 0) {
    long largest = 0;
    for (int index = 0; index < peak_runs; ++index) {
        const long peak = peak_kib(arguments, expected_status);
        if (peak < 0) {
            return -1;
        }
        largest = std::max(largest, peak);
    }
    return largest;
}

// The median and the shortest wall time of a series of runs.
struct Summary {
    std::vector<double> seconds;

    double median_ms() {
        std::sort(seconds.begin(), seconds.end());
        return seconds[seconds.size() / 2] * 1e3;
    }
    double best_ms() const { return *std::min_element(seconds.begin(), seconds.end()) * 1e3; }
};

// Times `subject`, which succeeds by exiting with `subject_status`, against `floor`, alternating;
// with no floor, `subject` alone.
void compare(benchmark::State& state, const std::vector<std::string>& subject,
             const std::vector<std::string>& floor, int subject_status = 0) {
    Summary subject_runs;
    Summary floor_runs;
    for (auto _ : state) {
        for (int index = 0; index < runs; ++index) {
            const ProcessRun one = run(subject);
            const ProcessRun other = floor.empty() ? ProcessRun{0, 0} : run(floor);
            if (one.status != subject_status || other.status != 0) {
                state.SkipWithError("a program did not start or did not succeed");
                return;
            }
            subject_runs.seconds.push_back(one.seconds);
            floor_runs.seconds.push_back(other.seconds);
        }
        state.SetIterationTime(subject_runs.median_ms() / 1e3);
    }
    const long subject_peak = largest_peak_kib(subject, subject_status);
    const long floor_peak = floor.empty() ? 0 : largest_peak_kib(floor);
    if (subject_peak < 0 || floor_peak < 0) {
        state.SkipWithError("a program did not succeed under the peak launcher");
        return;
    }
    state.counters["ms"] = subject_runs.median_ms();
    state.counters["peak_kib"] = static_cast<double>(subject_peak);
    if (!floor.empty()) {
        state.counters["floor_ms"] = floor_runs.median_ms();
        state.counters["ratio"] = subject_runs.median_ms() / floor_runs.median_ms();
        state.counters["best_ratio"] = subject_runs.best_ms() / floor_runs.best_ms();
        state.counters["floor_peak_kib"] = static_cast<double>(floor_peak);
    }
}

const std::string selfcheck = "zel-codegen-selfcheck";
const std::string plain = "zel-codegen-selfcheck-plain";
const std::string one_case = "graph::tests::randomized_views_preserve_element_count";

void selfcheck_whole_run(benchmark::State& state) {
    compare(state, {selfcheck}, {plain});
}

void selfcheck_list(benchmark::State& state) {
    compare(state, {selfcheck, "--list"}, {plain, "--list"});
}

void selfcheck_one_case(benchmark::State& state) {
    compare(state, {selfcheck, "--exact", one_case}, {plain, one_case});
}

// A peer runner and its arguments for the three runs.
struct Peer {
    std::string program;
    std::vector<std::string> list;
    std::vector<std::string> one_case;
    int list_status = 0;  // what its listing exits with
};

const Peer gtest{"zel-runner-peer-gtest",
                 {"--gtest_list_tests"},
                 {"--gtest_filter=graph_tests.randomized_views_preserve_element_count"}};
// Catch2's listing exits with the number of cases it listed.
const Peer catch2{"zel-runner-peer-catch2", {"--list-tests"}, {one_case}, 4};
const Peer doctest{"zel-runner-peer-doctest", {"--list-test-cases"}, {"--test-case=" + one_case}};

// `peer`'s program followed by `arguments`, or nothing (with the benchmark skipped) when the peer
// was not built.
std::vector<std::string> peer_run(benchmark::State& state, const Peer& peer,
                                  const std::vector<std::string>& arguments) {
    if (!std::filesystem::exists(program(peer.program))) {
        state.SkipWithError("the peer is not built: bench/peers/install.sh installs it");
        return {};
    }
    std::vector<std::string> command{peer.program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

void peer_whole_run(benchmark::State& state, const Peer& peer) {
    if (const auto command = peer_run(state, peer, {}); !command.empty()) {
        compare(state, command, {plain});
    }
}

void peer_list(benchmark::State& state, const Peer& peer) {
    if (const auto command = peer_run(state, peer, peer.list); !command.empty()) {
        compare(state, command, {plain, "--list"}, peer.list_status);
    }
}

void peer_one_case(benchmark::State& state, const Peer& peer) {
    if (const auto command = peer_run(state, peer, peer.one_case); !command.empty()) {
        compare(state, command, {plain, one_case});
    }
}

void four_sleeping_cases_four_workers(benchmark::State& state) {
    compare(state, {"zel-harness-sleepers", "--test-threads", "4"}, {});
}

void process_runs(benchmark::internal::Benchmark* benchmark) {
    benchmark->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(selfcheck_whole_run)->Apply(process_runs);
BENCHMARK(selfcheck_list)->Apply(process_runs);
BENCHMARK(selfcheck_one_case)->Apply(process_runs);
BENCHMARK(four_sleeping_cases_four_workers)->Apply(process_runs);
BENCHMARK_CAPTURE(peer_whole_run, gtest, gtest)->Apply(process_runs);
BENCHMARK_CAPTURE(peer_whole_run, catch2, catch2)->Apply(process_runs);
BENCHMARK_CAPTURE(peer_whole_run, doctest, doctest)->Apply(process_runs);
BENCHMARK_CAPTURE(peer_list, gtest, gtest)->Apply(process_runs);
BENCHMARK_CAPTURE(peer_list, catch2, catch2)->Apply(process_runs);
BENCHMARK_CAPTURE(peer_list, doctest, doctest)->Apply(process_runs);
BENCHMARK_CAPTURE(peer_one_case, gtest, gtest)->Apply(process_runs);
BENCHMARK_CAPTURE(peer_one_case, catch2, catch2)->Apply(process_runs);
BENCHMARK_CAPTURE(peer_one_case, doctest, doctest)->Apply(process_runs);

}  // namespace
}  // namespace zel_bench
