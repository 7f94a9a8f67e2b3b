#include "available_parallelism.hpp"

namespace zel_harness::detail {

std::size_t available_parallelism() { return 1; }

std::optional<std::size_t> cgroup_cpu_limit(const std::filesystem::path&) { return std::nullopt; }

std::optional<std::size_t> parse_cpu_max(std::string_view) { return std::nullopt; }

std::optional<std::size_t> parse_cfs_quota(std::string_view, std::string_view) {
    return std::nullopt;
}

}  // namespace zel_harness::detail
