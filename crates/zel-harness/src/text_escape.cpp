/*
 * Escapes run text for the two machine-readable report formats: json_string yields a quoted JSON
 * literal and xml_text yields XML character data. Both first pass the text through
 * replace_invalid_utf8, so each byte loop below sees only well-formed UTF-8 and can copy bytes
 * 0x80 and above through as parts of characters.
 */
#include "text_escape.hpp"

#include <cstdio>

#include "utf8.hpp"

namespace zel_harness::detail {
namespace {

std::string hex_escape(const char* format, unsigned value) {
    char escape[16];
    std::snprintf(escape, sizeof escape, format, value);
    return escape;
}

}  // namespace

std::string json_string(std::string_view text) {
    const std::string valid = replace_invalid_utf8(text);
    std::string quoted = "\"";
    for (const char ch : valid) {
        switch (ch) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
                    quoted += hex_escape("\\u%04x", static_cast<unsigned char>(ch));
                } else {
                    quoted += ch;
                }
        }
    }
    return quoted + "\"";
}

std::string xml_text(std::string_view text, bool in_attribute) {
    const std::string valid = replace_invalid_utf8(text);
    std::string escaped;
    for (std::size_t at = 0; at < valid.size(); ++at) {
        const char ch = valid[at];
        switch (ch) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += in_attribute ? "&quot;" : "\"";
                break;
            case '\r':
                // A parser turns a raw carriage return into a line feed.
                escaped += "&#13;";
                break;
            case '\t':
            case '\n':
                // A parser turns these into blanks inside attribute values.
                escaped += in_attribute ? hex_escape("&#%u;", static_cast<unsigned char>(ch))
                                        : std::string(1, ch);
                break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20) {
                    escaped += hex_escape("\\u{%02X}", static_cast<unsigned char>(ch));
                } else if (valid.compare(at, 3, "\xEF\xBF\xBE") == 0 ||
                           valid.compare(at, 3, "\xEF\xBF\xBF") == 0) {
                    // U+FFFE and U+FFFF are well-formed UTF-8 but not XML characters.
                    escaped += valid[at + 2] == '\xBE' ? "\\u{FFFE}" : "\\u{FFFF}";
                    // Steps over the two continuation bytes already covered by the escape.
                    at += 2;
                } else {
                    escaped += ch;
                }
        }
    }
    return escaped;
}

}  // namespace zel_harness::detail
