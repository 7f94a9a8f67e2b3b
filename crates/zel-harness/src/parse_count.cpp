#include "parse_count.hpp"

#include <charconv>

namespace zel_harness::detail {

std::variant<std::size_t, std::string_view> parse_count(std::string_view text) {
    if (text.empty()) {
        return std::string_view("cannot parse integer from empty string");
    }
    if (text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::string_view("invalid digit found in string");
    }
    std::size_t count = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), count).ec != std::errc{}) {
        return std::string_view("number too large to fit in target type");
    }
    return count;
}

}  // namespace zel_harness::detail
