/*
 * Reads a decimal count into std::size_t, or returns why it could not.
 */
#include "parse_count.hpp"

namespace zel_harness::detail {

std::variant<std::size_t, std::string_view> parse_count(std::string_view text) {
    // "42" gives 42; "4x2" gives "invalid digit found in string".
    return parse_unsigned<std::size_t>(text);
}

}  // namespace zel_harness::detail
