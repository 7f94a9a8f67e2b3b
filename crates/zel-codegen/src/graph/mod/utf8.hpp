#pragma once

#include <cstddef>
#include <string_view>

namespace zel_codegen::graph {

// The length of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 when the bytes there
// form none: a stray continuation byte, a truncated sequence, an overlong form, a surrogate or a
// code point beyond U+10FFFF. Requires at < text.size().
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t offset) -> unsigned {
        return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0;
    };
    const auto continuation = [](unsigned value) { return value >= 0x80 && value <= 0xbf; };
    const unsigned lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    if (lead < 0xc2) {
        return 0;
    }
    if (lead < 0xe0) {
        return continuation(byte(1)) ? 2 : 0;
    }
    // The second byte's range rules out overlong forms, surrogates and code points too large.
    unsigned second_low = 0x80;
    unsigned second_high = 0xbf;
    if (lead == 0xe0) {
        second_low = 0xa0;
    } else if (lead == 0xed) {
        second_high = 0x9f;
    } else if (lead == 0xf0) {
        second_low = 0x90;
    } else if (lead == 0xf4) {
        second_high = 0x8f;
    } else if (lead > 0xf4) {
        return 0;
    }
    const unsigned second = byte(1);
    if (second < second_low || second > second_high || !continuation(byte(2))) {
        return 0;
    }
    if (lead < 0xf0) {
        return 3;
    }
    return continuation(byte(3)) ? 4 : 0;
}

}  // namespace zel_codegen::graph
