#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zel_harness::detail {

// Expands a parameterized capability string with up to nine numeric parameters (missing ones
// are 0) and drops its padding delays. nullopt when the string is malformed.
std::optional<std::string> expand_capability(std::string_view capability,
                                             std::span<const int> parameters);

}  // namespace zel_harness::detail
