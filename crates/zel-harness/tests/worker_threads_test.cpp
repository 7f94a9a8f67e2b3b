// The threads cases run on: each case on a worker named after it while it runs, the workers kept
// from case to case and never more of them than the worker limit.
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

TEST(WorkerThreads, EachCaseRunsOnAWorkerNamedAfterItAndWorkersAreKept) {
    for (const std::size_t limit : {1, 2, 5, 8}) {
        SCOPED_TRACE("--test-threads " + std::to_string(limit));
        seen.clear();
        const auto result = run_in_process(kRegistry, {"--test-threads", std::to_string(limit)});
        EXPECT_EQ(result.status, 0);

        std::set<std::string> names;
        std::set<pid_t> threads;
        for (const Seen& each : seen) {
            names.insert(each.name);
            threads.insert(each.thread);
            EXPECT_EQ(each.os_name, detail::os_thread_name(each.name));
            EXPECT_NE(each.thread, ::gettid());
        }
        EXPECT_EQ(names, (std::set<std::string>{"workers::first", "workers::second",
                                                "workers::third_with_a_long_name",
                                                "workers::fourth", "workers::fifth"}));
        EXPECT_LE(threads.size(), std::min(limit, kCases.size()));
    }
}

}  // namespace
}  // namespace zel_harness
