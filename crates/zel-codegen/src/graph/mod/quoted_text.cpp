#include "graph/mod/quoted_text.hpp"

#include <ostream>

namespace zel_codegen::graph {
namespace {

struct Decoded {
    char32_t code_point;
    // 0 when the bytes are not valid UTF-8.
    std::size_t length;
};

// Decodes the UTF-8 character at `at`, refusing overlong forms, surrogates and code points past
// U+10FFFF.
Decoded decode_utf8(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t offset) {
        return static_cast<unsigned char>(text[at + offset]);
    };
    // A lead byte below 0x80 is a one-byte ASCII character.
    const unsigned lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    // The range the second byte must be in; later bytes are always 0x80 to 0xbf.
    unsigned low = 0x80;
    unsigned high = 0xbf;
    char32_t code_point = 0;
    // The lead bytes 0xc0 and 0xc1 are left out, because they could only spell code points below
    // 0x80 (overlong forms).
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code_point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code_point = lead & 0x0f;
        // After 0xe0 the second byte must be at least 0xa0, or the result would be below U+0800.
        // After 0xed it must be at most 0x9f, which excludes the surrogates U+D800 to U+DFFF.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code_point = lead & 0x07;
        // After 0xf0 the second byte must be at least 0x90 (below that the code point is under
        // U+10000). After 0xf4 it must be at most 0x8f, so nothing past U+10FFFF is accepted.
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        // Continuation bytes (0x80 to 0xbf) and 0xf5 to 0xff cannot start a character.
        return {0, 0};
    }
    // A sequence cut off by the end of the text is invalid. Since at < size, the subtraction
    // cannot wrap.
    if (text.size() - at < length) {
        return {0, 0};
    }
    for (std::size_t offset = 1; offset < length; ++offset) {
        const unsigned next = byte(offset);
        if (next < low || next > high) {
            return {0, 0};
        }
        // For e2 80 ae the code point goes 0x2, then 0x80, then (0x80 << 6) | 0x2e = 0x202e.
        code_point = (code_point << 6) | (next & 0x3f);
        // Only the second byte has a narrowed range, so the bounds go back to 0x80 to 0xbf.
        low = 0x80;
        high = 0xbf;
    }
    return {code_point, length};
}

bool is_control(char32_t code_point) noexcept {
    // C0 controls, DEL and the C1 range.
    return code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f);
}

// The characters that reorder the text around them when it is displayed.
bool is_bidirectional_control(char32_t code_point) noexcept {
    return code_point == 0x061c || code_point == 0x200e || code_point == 0x200f ||
           (code_point >= 0x202a && code_point <= 0x202e) ||
           (code_point >= 0x2066 && code_point <= 0x2069);
}

void write_hex_escape(std::ostream& out, char kind, char32_t number) {
    constexpr std::string_view digits = "0123456789abcdef";
    char text[8];
    std::size_t length = 0;
    // The do-while writes "0" for zero. Digits are stored least significant first and written in
    // reverse. Eight slots hold the most a char32_t needs.
    do {
        text[length++] = digits[number % 16];
        number /= 16;
    } while (number != 0);
    out << '\\' << kind << '{';
    while (length > 0) {
        out << text[--length];
    }
    out << '}';
}

const char* short_escape(char byte) noexcept {
    switch (byte) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\0':
            return "\\0";
        default:
            return nullptr;
    }
}

}  // namespace

std::size_t unescaped_length(std::string_view text, std::size_t at) noexcept {
    // A quote and a backslash are valid UTF-8 but would end or start an escape, so they are never
    // copied as they stand.
    if (text[at] == '"' || text[at] == '\\') {
        return 0;
    }
    const Decoded character = decode_utf8(text, at);
    if (character.length == 0 || is_control(character.code_point) ||
        is_bidirectional_control(character.code_point)) {
        return 0;
    }
    return character.length;
}

void write_quoted(std::ostream& out, std::string_view text) {
    out << '"';
    std::size_t at = 0;
    while (at < text.size()) {
        // A whole accepted character, one to four bytes, is copied at once.
        if (const std::size_t length = unescaped_length(text, at); length != 0) {
            out.write(text.data() + at, static_cast<std::streamsize>(length));
            at += length;
        } else if (const char* escape = short_escape(text[at])) {
            out << escape;
            ++at;
        } else if (const Decoded character = decode_utf8(text, at); character.length != 0) {
            write_hex_escape(out, 'u', character.code_point);
            at += character.length;
        } else {
            // A lone 0xff becomes \x{ff}. The walk resumes at the next byte, so valid text after
            // it is still copied as it stands.
            write_hex_escape(out, 'x', static_cast<unsigned char>(text[at]));
            ++at;
        }
    }
    out << '"';
}

void append_utf8(std::string& text, char32_t code_point) {
    const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
    // The length follows the code point's size: U+00E9 is below 0x800 and becomes c3 a9.
    if (code_point < 0x80) {
        text += byte(code_point);
    } else if (code_point < 0x800) {
        text += byte(0xc0 | (code_point >> 6));
        text += byte(0x80 | (code_point & 0x3f));
    } else if (code_point < 0x10000) {
        text += byte(0xe0 | (code_point >> 12));
        text += byte(0x80 | ((code_point >> 6) & 0x3f));
        text += byte(0x80 | (code_point & 0x3f));
    } else {
        text += byte(0xf0 | (code_point >> 18));
        text += byte(0x80 | ((code_point >> 12) & 0x3f));
        text += byte(0x80 | ((code_point >> 6) & 0x3f));
        text += byte(0x80 | (code_point & 0x3f));
    }
}

}  // namespace zel_codegen::graph
