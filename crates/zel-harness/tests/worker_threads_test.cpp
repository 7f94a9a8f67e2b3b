// The threads cases run on: each case on a thread named after it while it runs; with one case at a
// time the runner's own thread, which gets its name back; with more, or for a lone case whose limit
// is found while it runs, workers kept from case to case and never more of them than the limit,
// nor more than one before the limit is found.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "run_support.hpp"
#include "thread_name.hpp"

namespace zel_harness {
namespace {

using testing::run_in_process;
using testing::test_case;

struct Seen {
    std::string name;
    std::string os_name;
    pid_t thread;
};

std::mutex seen_mutex;
std::vector<Seen> seen;

void record() {
    char os_name[16] = {};
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    const std::lock_guard lock(seen_mutex);
    seen.push_back({detail::thread_name(), os_name, ::gettid()});
}

constexpr std::array<CaseDescriptor, 5> kCases = {
    test_case("workers::first", record),
    test_case("workers::second", record),
    test_case("workers::third_with_a_long_name", record),
    test_case("workers::fourth", record),
    test_case("workers::fifth", record),
};
constexpr const CaseDescriptor* kRegistry[] = {&kCases[0], &kCases[1], &kCases[2], &kCases[3],
                                               &kCases[4]};

TEST(WorkerThreads, EachCaseRunsOnAThreadNamedAfterItAndWorkersAreKept) {
    const std::string own_name = detail::thread_name();
    char own_os_name[16] = {};
    pthread_getname_np(pthread_self(), own_os_name, sizeof own_os_name);
    struct Run {
        std::vector<std::string> args;
        std::size_t cases;
        bool on_runner_thread;
        std::size_t most_threads;
    };
    const Run runs[] = {
        {{"--test-threads", "1"}, 5, true, 1},
        {{"--test-threads", "2"}, 5, false, 2},
        {{"--test-threads", "5"}, 5, false, 5},
        {{"--test-threads", "8"}, 5, false, 5},
        {{"--test-threads", "1", "--exact", "workers::fourth"}, 1, true, 1},
        {{"--test-threads", "8", "--exact", "workers::fourth"}, 1, false, 1},
        {{"--exact", "workers::fourth"}, 1, false, 1},
        {{}, 5, false, 1},
    };
    // On one processor an unstated limit is 1, so the one worker the run starts with stays alone
    // however long the run goes on before the limit is found.
    const testing::OnOneProcessor pinned;
    for (const Run& run : runs) {
        SCOPED_TRACE(::testing::PrintToString(run.args));
        seen.clear();
        const auto result = run_in_process(kRegistry, run.args);
        EXPECT_EQ(result.status, 0);

        std::set<std::string> names;
        std::set<pid_t> threads;
        for (const Seen& each : seen) {
            names.insert(each.name);
            threads.insert(each.thread);
            EXPECT_EQ(each.os_name, detail::os_thread_name(each.name));
            EXPECT_EQ(each.thread == ::gettid(), run.on_runner_thread);
        }
        EXPECT_EQ(names.size(), run.cases);
        EXPECT_LE(threads.size(), run.most_threads);
        EXPECT_EQ(detail::thread_name(), own_name);
        char os_name[16] = {};
        pthread_getname_np(pthread_self(), os_name, sizeof os_name);
        EXPECT_STREQ(os_name, own_os_name);
    }
}

}  // namespace
}  // namespace zel_harness
