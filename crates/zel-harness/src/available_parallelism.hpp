#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zel_harness::detail {

// Processors this process may use: its CPU affinity, capped by the CPU quota of its control
// group. At least 1; 1 when nothing can be found.
std::size_t available_parallelism();

// Whole processors allowed by the CPU quota of this process's control group (cgroup v2 or v1),
// read below `root` ("/" for the running system; a fixture tree in tests). The tightest quota
// on the way from the process's group up to the hierarchy's root wins. nullopt when no quota
// applies or none can be read.
std::optional<std::size_t> cgroup_cpu_limit(const std::filesystem::path& root);

// Processors allowed by the contents of a cgroup v2 `cpu.max` file ("max 100000" or
// "150000 100000"), rounded up and at least 1; nullopt for no limit or malformed contents.
std::optional<std::size_t> parse_cpu_max(std::string_view contents);

// The same for the cgroup v1 pair `cpu.cfs_quota_us` ("-1" for no limit) and
// `cpu.cfs_period_us`.
std::optional<std::size_t> parse_cfs_quota(std::string_view quota_us, std::string_view period_us);

}  // namespace zel_harness::detail
