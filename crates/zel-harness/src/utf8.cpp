#include "utf8.hpp"

namespace zel_harness::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts `bytes`, or 0 when it does not start with
// one; `prefix` gets the number of its bytes that belong to some well-formed sequence.
std::size_t sequence_length(std::string_view bytes, std::size_t& prefix) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char lead = byte(0);
    prefix = 0;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // No overlong forms, no surrogates.
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // No overlong forms, nothing past U+10FFFF.
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    prefix = 1;
    for (std::size_t at = 1; at < length; ++at) {
        const unsigned char low = at == 1 ? second_low : 0x80;
        const unsigned char high = at == 1 ? second_high : 0xBF;
        if (at >= bytes.size() || byte(at) < low || byte(at) > high) {
            return 0;
        }
        ++prefix;
    }
    return length;
}

}  // namespace

std::string replace_invalid_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t prefix = 0;
        const std::size_t length = sequence_length(bytes, prefix);
        if (length > 0) {
            text += bytes.substr(0, length);
            bytes.remove_prefix(length);
        } else {
            text += kReplacement;
            bytes.remove_prefix(prefix > 0 ? prefix : 1);
        }
    }
    return text;
}

}  // namespace zel_harness::detail
