#pragma once

#include <charconv>
#include <cstddef>
#include <string_view>
#include <variant>

namespace zel_harness::detail {

// Reads an unsigned number written in decimal digits. On failure, the reason: "cannot parse
// integer from empty string", "invalid digit found in string" or "number too large to fit in
// target type".
template <class Unsigned>
std::variant<Unsigned, std::string_view> parse_unsigned(std::string_view text) {
    if (text.empty()) {
        return std::string_view("cannot parse integer from empty string");
    }
    if (text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::string_view("invalid digit found in string");
    }
    Unsigned number = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc{}) {
        return std::string_view("number too large to fit in target type");
    }
    return number;
}

// A count of things, read as parse_unsigned reads it.
std::variant<std::size_t, std::string_view> parse_count(std::string_view text);

}  // namespace zel_harness::detail
