#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_description.hpp"
#include "zel_harness/runner.hpp"

namespace zel_harness::detail {

// Colours of the terminal description named `term`, looked up in the directories that
// terminal_description_dirs finds in `environment`. nullopt when `term` is not a plain name, no
// description is found, the first one found is malformed, or it lacks a foreground colour
// (setaf) or a reset (sgr0).
std::optional<TerminalColours> load_terminal_colours(std::string_view term,
                                                     const Environment& environment);

// The same lookup in the given directories, in order; the first readable description decides.
std::optional<TerminalColours> load_terminal_colours(std::string_view term,
                                                     std::span<const std::filesystem::path> dirs);

// Directories holding compiled terminal descriptions, in search order: $TERMINFO,
// $HOME/.terminfo, each entry of $TERMINFO_DIRS, /etc/terminfo, /lib/terminfo,
// /usr/share/terminfo.
std::vector<std::filesystem::path> terminal_description_dirs(const Environment& environment);

}  // namespace zel_harness::detail
