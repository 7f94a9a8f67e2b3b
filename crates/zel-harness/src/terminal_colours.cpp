#include "terminal_colours.hpp"

namespace zel_harness::detail {

std::optional<TerminalColours> load_terminal_colours(std::string_view term) {
    const std::vector<std::filesystem::path> dirs = terminal_description_dirs();
    return load_terminal_colours(term, dirs);
}

std::optional<TerminalColours> load_terminal_colours(std::string_view,
                                                     std::span<const std::filesystem::path>) {
    return std::nullopt;
}

std::vector<std::filesystem::path> terminal_description_dirs() { return {}; }

std::optional<TerminalColours> parse_terminal_colours(std::string_view) { return std::nullopt; }

std::optional<std::string> expand_capability(std::string_view, std::span<const int>) {
    return std::nullopt;
}

}  // namespace zel_harness::detail
