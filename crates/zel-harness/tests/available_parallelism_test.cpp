/*
 * Tests how the harness counts the processors a run may use. parse_cpu_max and parse_cfs_quota
 * turn cgroup v2 and v1 quota files into whole processors. cgroup_cpu_limit walks a file tree
 * built under a temporary root to find the process's group and its tightest quota.
 * available_parallelism is checked against the real affinity mask. The fixtures write
 * /proc/self/cgroup, /proc/self/mountinfo and the quota files relative to that root, so no case
 * depends on the machine's own control groups.
 */
#include "../src/available_parallelism.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "zel_test_support/temp_dir.hpp"

namespace zel_harness::detail {
namespace {

namespace fs = std::filesystem;

TEST(ParseCpuMax, RoundsQuotaUpToWholeProcessors) {
    // The result is quota over period, rounded up: 150000/100000 is 1.5, which gives 2. A "max"
    // quota, a missing field, a third field, a sign, a stray letter or a zero period each give
    // nullopt.
    const std::vector<std::pair<std::string_view, std::optional<std::size_t>>> cases = {
        {"150000 100000\n", 2},
        {"200000 100000\n", 2},
        {"100000 100000", 1},
        {"1000 100000\n", 1},  // a sliver of a processor is still one
        {"max 100000\n", std::nullopt},
        {"", std::nullopt},
        {"150000\n", std::nullopt},
        {"150000 100000 1\n", std::nullopt},
        {"-150000 100000\n", std::nullopt},
        {"15x 100000\n", std::nullopt},
        {"150000 0\n", std::nullopt},
    };
    for (const auto& [contents, expected] : cases) {
        EXPECT_EQ(parse_cpu_max(contents), expected) << contents;
    }
}

TEST(ParseCfsQuota, RoundsQuotaUpToWholeProcessors) {
    // v1 keeps the same ratio in two files: 250000/100000 rounds up to 3. A quota of -1 or any
    // other negative, a quota that is not a number, and a period that is zero or empty all yield
    // nullopt.
    const std::vector<std::tuple<std::string_view, std::string_view, std::optional<std::size_t>>>
        cases = {
            {"250000\n", "100000\n", 3},         {"100000\n", "100000\n", 1},
            {"-1\n", "100000\n", std::nullopt},  {"-2\n", "100000\n", std::nullopt},
            {"abc\n", "100000\n", std::nullopt}, {"100000\n", "0\n", std::nullopt},
            {"100000\n", "\n", std::nullopt},
        };
    for (const auto& [quota, period, expected] : cases) {
        EXPECT_EQ(parse_cfs_quota(quota, period), expected) << quota << " / " << period;
    }
}

using zel_test_support::TempDir;

// A mountinfo line for a cgroup2 hierarchy whose root is mounted at /sys/fs/cgroup; the field
// after " - " names the filesystem type.
constexpr std::string_view kV2Mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// A v1 layout: a tmpfs at /sys/fs/cgroup, with separate cgroup mounts for cpu,cpuacct and for
// cpuset beneath it.
constexpr std::string_view kV1Mounts =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "33 31 0:30 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n";

struct CgroupFixture {
    std::string_view name;
    std::map<std::string, std::string> files;  // relative path -> contents
    std::optional<std::size_t> expected;
};

// The expected values trace the rule that the smallest limit on the path wins. In the first case
// the ancestor allows 2 and the group 3, so 2 is expected. The escape \040 in the mount point
// stands for a space, so the quota is read from "cg root". A group outside the mounted part, or
// above its root, yields nullopt.
TEST(CgroupCpuLimit, FindsTheTightestQuotaOfTheProcessGroup) {
    const std::vector<CgroupFixture> cases = {
        {"v2, the ancestor is tighter",
         {{"proc/self/cgroup", "0::/jobs/build\n"},
          {"proc/self/mountinfo", std::string(kV2Mount)},
          {"sys/fs/cgroup/jobs/cpu.max", "200000 100000\n"},
          {"sys/fs/cgroup/jobs/build/cpu.max", "300000 100000\n"}},
         2},
        {"v2, the group is tighter",
         {{"proc/self/cgroup", "0::/jobs/build\n"},
          {"proc/self/mountinfo", std::string(kV2Mount)},
          {"sys/fs/cgroup/jobs/cpu.max", "400000 100000\n"},
          {"sys/fs/cgroup/jobs/build/cpu.max", "250000 100000\n"}},
         3},
        {"v2 without any quota",
         {{"proc/self/cgroup", "0::/jobs\n"},
          {"proc/self/mountinfo", std::string(kV2Mount)},
          {"sys/fs/cgroup/jobs/cpu.max", "max 100000\n"}},
         std::nullopt},
        {"v2 mounted with the process's group as its root, at an escaped path",
         {{"proc/self/cgroup", "0::/docker/abc\n"},
          {"proc/self/mountinfo", "40 30 0:26 /docker/abc /cg\\040root rw - cgroup2 cgroup2 rw\n"},
          {"cg root/cpu.max", "150000 100000\n"}},
         2},
        {"v2 group outside the mounted part of the hierarchy",
         {{"proc/self/cgroup", "0::/other\n"},
          {"proc/self/mountinfo",
           "40 30 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"sys/fs/cgroup/cpu.max", "150000 100000\n"}},
         std::nullopt},
        {"v2 group above the root of the process's namespace",
         {{"proc/self/cgroup", "0::/../sibling\n"},
          {"proc/self/mountinfo", std::string(kV2Mount)},
          {"sys/fs/cgroup/cpu.max", "max 100000\n"},
          {"sys/fs/sibling/cpu.max", "100000 100000\n"}},
         std::nullopt},
        {"v2 at the usual place when mountinfo is missing",
         {{"proc/self/cgroup", "0::/a\n"}, {"sys/fs/cgroup/a/cpu.max", "300000 100000\n"}},
         3},
        {"v1",
         {{"proc/self/cgroup", "4:memory:/job\n3:cpuset:/\n2:cpu,cpuacct:/job\n"},
          {"proc/self/mountinfo", std::string(kV1Mounts)},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "50000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         1},
        {"hybrid: the cpu controller is in v1 beside an empty cgroup2 hierarchy",
         {{"proc/self/cgroup", "2:cpu,cpuacct:/job\n0::/\n"},
          {"proc/self/mountinfo",
           std::string(kV1Mounts) +
               "41 31 0:38 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
          {"sys/fs/cgroup/unified/cpu.max", "100000 100000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "400000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         4},
        {"no control groups at all", {}, std::nullopt},
    };
    for (const CgroupFixture& fixture : cases) {
        SCOPED_TRACE(fixture.name);
        // Each case gets a fresh root, so the files of one fixture never leak into the next.
        TempDir root;
        for (const auto& [relative, contents] : fixture.files) {
            const fs::path file = root.path() / relative;
            fs::create_directories(file.parent_path());
            std::ofstream(file) << contents;
        }
        EXPECT_EQ(cgroup_cpu_limit(root.path()), fixture.expected);
    }
}

TEST(AvailableParallelism, FollowsTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    const std::size_t allowed = static_cast<std::size_t>(CPU_COUNT(&original));
    const std::size_t all = available_parallelism();
    EXPECT_GE(all, 1u);
    EXPECT_LE(all, allowed);

    int first_cpu = 0;
    // Finds the lowest processor the original mask allows. The loop ends because the running
    // process's mask has at least one processor set.
    while (!CPU_ISSET(first_cpu, &original)) {
        ++first_cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first_cpu, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const std::size_t pinned = available_parallelism();
    // The original mask is restored before the result is checked, so a failing expectation does
    // not leave the rest of the test binary pinned to one processor.
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace zel_harness::detail
