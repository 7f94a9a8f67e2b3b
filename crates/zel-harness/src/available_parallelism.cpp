#include "available_parallelism.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel_harness::detail {
namespace {

namespace fs = std::filesystem;

// CPUs in the calling thread's affinity mask; nullopt when the kernel does not say.
std::optional<std::size_t> affinity_count() {
    struct FreeCpuSet {
        void operator()(cpu_set_t* set) const { CPU_FREE(set); }
    };
    // Machines with more CPUs than the default set holds need a larger set: grow until the
    // kernel's mask fits.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 22); cpus *= 2) {
        const std::unique_ptr<cpu_set_t, FreeCpuSet> set(CPU_ALLOC(cpus));
        if (set == nullptr) {
            return std::nullopt;
        }
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        if (::sched_getaffinity(0, size, set.get()) == 0) {
            return static_cast<std::size_t>(CPU_COUNT_S(size, set.get()));
        }
        if (errno != EINVAL) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// The whole of `text` as a decimal number.
template <typename Number>
std::optional<Number> parse_decimal(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::size_t> whole_processors(std::uint64_t quota, std::uint64_t period) {
    if (period == 0) {
        return std::nullopt;
    }
    const std::uint64_t processors = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<std::size_t>(std::max<std::uint64_t>(processors, 1));
}

// The quota of a cgroup v1 `cpu.cfs_quota_us` in microseconds; nullopt for no limit (-1) or
// malformed contents. Other negative values are not written by the kernel.
std::optional<std::uint64_t> cfs_quota(std::string_view quota_us) {
    const std::optional<std::int64_t> quota = parse_decimal<std::int64_t>(trim(quota_us));
    if (!quota || *quota < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(*quota);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

bool contains(const std::vector<std::string_view>& items, std::string_view item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The whole file, through plain system calls: the files are a few lines long, and a file stream
// would bring its buffer and locale machinery into every run.
std::optional<std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string contents;
    char block[4096];
    for (;;) {
        const ssize_t count = ::read(fd, block, sizeof block);
        if (count > 0) {
            contents.append(block, static_cast<std::size_t>(count));
        } else if (count == 0) {
            ::close(fd);
            return contents;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
}

// Mount points in mountinfo write space, tab, newline and backslash as octal escapes.
std::string unescape_mount_path(std::string_view escaped) {
    std::string path;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const std::string_view digits = escaped.substr(i + 1, 3);
        if (escaped[i] == '\\' && digits.size() == 3 &&
            std::all_of(digits.begin(), digits.end(),
                        [](char c) { return c >= '0' && c <= '7'; })) {
            path += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                      (digits[2] - '0'));
            i += 3;
        } else {
            path += escaped[i];
        }
    }
    return path;
}

// Where a control-group hierarchy is mounted, and which of its groups is the mount's root.
struct CgroupMount {
    std::string root;
    std::string mount_point;
};

// The mount of the cgroup2 hierarchy (`controller` empty) or of the v1 hierarchy holding
// `controller`, from the lines of /proc/self/mountinfo:
// "id parent dev root mount-point options [optional fields...] - type source super-options".
std::optional<CgroupMount> find_cgroup_mount(std::string_view mountinfo,
                                             std::string_view controller) {
    for (const std::string_view line : split(mountinfo, '\n')) {
        const std::vector<std::string_view> fields = split(line, ' ');
        const auto separator = std::find(fields.begin(), fields.end(), "-");
        if (separator - fields.begin() < 6 || fields.end() - separator < 4) {
            continue;
        }
        const std::string_view type = separator[1];
        const bool wanted =
            controller.empty() ? type == "cgroup2"
                               : type == "cgroup" && contains(split(separator[3], ','), controller);
        if (wanted) {
            return CgroupMount{unescape_mount_path(fields[3]), unescape_mount_path(fields[4])};
        }
    }
    return std::nullopt;
}

// The tightest quota of the groups from the hierarchy's root down to `group`. `quota_of` reads
// one group's directory.
template <typename QuotaOf>
std::optional<std::size_t> tightest_quota(const fs::path& root, const CgroupMount& mount,
                                          std::string_view group, QuotaOf quota_of) {
    // The mount shows the hierarchy from its own root group down; a group outside it is not
    // visible here.
    const std::string_view mount_root = mount.root == "/" ? "" : std::string_view(mount.root);
    if (group.substr(0, mount_root.size()) != mount_root ||
        (group.size() > mount_root.size() && !mount_root.empty() &&
         group[mount_root.size()] != '/')) {
        return std::nullopt;
    }
    const fs::path below_mount = fs::path(group.substr(mount_root.size())).relative_path();
    fs::path dir = root / fs::path(mount.mount_point).relative_path();
    std::optional<std::size_t> tightest = quota_of(dir);
    for (const fs::path& name : below_mount) {
        if (name == "..") {
            return std::nullopt;
        }
        dir /= name;
        if (const std::optional<std::size_t> quota = quota_of(dir)) {
            tightest = std::min(tightest.value_or(*quota), *quota);
        }
    }
    return tightest;
}

}  // namespace

std::size_t available_parallelism() {
    std::optional<std::size_t> processors = affinity_count();
    // A quota only ever lowers the count: with one processor there is no file to read.
    if (processors == 1) {
        return 1;
    }
    if (const std::optional<std::size_t> quota = cgroup_cpu_limit("/")) {
        processors = std::min(processors.value_or(*quota), *quota);
    }
    return std::max<std::size_t>(processors.value_or(1), 1);
}

std::optional<std::size_t> cgroup_cpu_limit(const std::filesystem::path& root) {
    const std::optional<std::string> groups = read_file(root / "proc/self/cgroup");
    if (!groups) {
        return std::nullopt;
    }
    // Lines are "hierarchy:controllers:group"; cgroup2 has hierarchy 0 and no controllers. On
    // hybrid systems the cpu controller may sit in a v1 hierarchy next to an empty cgroup2 one,
    // so a v1 cpu hierarchy is preferred.
    std::optional<std::string_view> v2_group;
    std::optional<std::pair<std::string_view, std::string_view>> v1_cpu;  // controllers, group
    for (const std::string_view line : split(*groups, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second =
            line.find(':', first == std::string_view::npos ? first : first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::string_view hierarchy = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view group = line.substr(second + 1);
        if (hierarchy == "0" && controllers.empty()) {
            v2_group = group;
        } else if (contains(split(controllers, ','), "cpu")) {
            v1_cpu.emplace(controllers, group);
        }
    }

    const std::string mountinfo = read_file(root / "proc/self/mountinfo").value_or("");
    if (v1_cpu) {
        const auto [controllers, group] = *v1_cpu;
        const CgroupMount mount =
            find_cgroup_mount(mountinfo, "cpu")
                .value_or(CgroupMount{"/", "/sys/fs/cgroup/" + std::string(controllers)});
        return tightest_quota(
            root, mount, group, [](const fs::path& dir) -> std::optional<std::size_t> {
                const std::optional<std::string> quota = read_file(dir / "cpu.cfs_quota_us");
                // Without a quota the period does not matter: one file fewer to open.
                if (!quota || !cfs_quota(*quota)) {
                    return std::nullopt;
                }
                const std::optional<std::string> period = read_file(dir / "cpu.cfs_period_us");
                return period ? parse_cfs_quota(*quota, *period) : std::nullopt;
            });
    }
    if (v2_group) {
        const CgroupMount mount =
            find_cgroup_mount(mountinfo, "").value_or(CgroupMount{"/", "/sys/fs/cgroup"});
        return tightest_quota(root, mount, *v2_group, [](const fs::path& dir) {
            const std::optional<std::string> cpu_max = read_file(dir / "cpu.max");
            return cpu_max ? parse_cpu_max(*cpu_max) : std::nullopt;
        });
    }
    return std::nullopt;
}

std::optional<std::size_t> parse_cpu_max(std::string_view contents) {
    const std::vector<std::string_view> fields = split(trim(contents), ' ');
    if (fields.size() != 2 || fields[0] == "max") {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> quota = parse_decimal<std::uint64_t>(fields[0]);
    const std::optional<std::uint64_t> period = parse_decimal<std::uint64_t>(fields[1]);
    return quota && period ? whole_processors(*quota, *period) : std::nullopt;
}

std::optional<std::size_t> parse_cfs_quota(std::string_view quota_us, std::string_view period_us) {
    const std::optional<std::uint64_t> quota = cfs_quota(quota_us);
    const std::optional<std::uint64_t> period = parse_decimal<std::uint64_t>(trim(period_us));
    return quota && period ? whole_processors(*quota, *period) : std::nullopt;
}

}  // namespace zel_harness::detail
