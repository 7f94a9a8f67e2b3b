#include "terminal_colours.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

// The database is read here, not through libtinfo's setupterm, tigetstr and tiparm, whose rules are
// not the runner's: setupterm takes TERMINFO, TERMINFO_DIRS and HOME from the process environment
// alone (a run's environment is its own), skips the hexadecimal directories of case-insensitive
// file systems and blocks on a FIFO in a search directory; tiparm keeps its state in globals, stops
// the process with SIGFPE on %{2147483647}%{1}%+%{0}%~%/ and expands malformed strings that the
// runner refuses.

namespace zel_harness::detail {
namespace {

// A name that can only select a file inside the directory it is looked up in.
bool is_plain_terminal_name(std::string_view term) {
    return !term.empty() && term != "." && term != ".." &&
           term.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The contents of a regular file; nullopt when it cannot be opened or is not a regular file.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO planted in a search directory must not hang the runner.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> contents;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (n <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        bytes.resize(filled);
        contents = std::move(bytes);
    }
    ::close(fd);
    return contents;
}

}  // namespace

std::optional<TerminalColours> load_terminal_colours(std::string_view term,
                                                     const Environment& environment) {
    const std::vector<std::filesystem::path> dirs = terminal_description_dirs(environment);
    return load_terminal_colours(term, dirs);
}

std::optional<TerminalColours> load_terminal_colours(std::string_view term,
                                                     std::span<const std::filesystem::path> dirs) {
    if (!is_plain_terminal_name(term)) {
        return std::nullopt;
    }
    // Descriptions live under a subdirectory named by the first letter, or on systems with
    // case-insensitive file names by that byte in hexadecimal.
    const std::string letter(1, term[0]);
    std::array<char, 3> hex{};
    std::snprintf(hex.data(), hex.size(), "%02x", static_cast<unsigned char>(term[0]));
    for (const std::filesystem::path& dir : dirs) {
        for (const std::string_view subdir :
             {std::string_view(letter), std::string_view(hex.data())}) {
            if (std::optional<std::string> compiled = read_regular_file(dir / subdir / term)) {
                return parse_terminal_colours(*compiled);
            }
        }
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> terminal_description_dirs(const Environment& environment) {
    std::vector<std::filesystem::path> dirs;
    if (const std::optional<std::string> terminfo = environment("TERMINFO");
        terminfo && !terminfo->empty()) {
        dirs.emplace_back(*terminfo);
    }
    if (const std::optional<std::string> home = environment("HOME"); home && !home->empty()) {
        dirs.push_back(std::filesystem::path(*home) / ".terminfo");
    }
    if (const std::optional<std::string> list = environment("TERMINFO_DIRS")) {
        // An empty entry stands for the system directories, which are searched last anyway.
        std::string_view rest = *list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) {
                dirs.emplace_back(entry);
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const char* system_dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        dirs.emplace_back(system_dir);
    }
    return dirs;
}

}  // namespace zel_harness::detail
