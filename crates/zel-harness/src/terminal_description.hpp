#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel_harness::detail {

// Control sequences that switch the terminal's foreground colour, and back to normal text.
struct TerminalColours {
    std::string green;
    std::string red;
    std::string yellow;
    std::string reset;
};

// Colours from the bytes of one compiled description (16-bit or 32-bit number format).
std::optional<TerminalColours> parse_terminal_colours(std::string_view compiled);

}  // namespace zel_harness::detail
