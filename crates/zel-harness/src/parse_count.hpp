#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

namespace zel_harness::detail {

// Reads a count written in decimal digits. On failure, the reason: "cannot parse integer from
// empty string", "invalid digit found in string" or "number too large to fit in target type".
std::variant<std::size_t, std::string_view> parse_count(std::string_view text);

}  // namespace zel_harness::detail
