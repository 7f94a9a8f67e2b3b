#include "graph/mod/quoted_text.hpp"

#include <ostream>

namespace zel_codegen::graph {
namespace {

void write_hex_escape(std::ostream& out, unsigned code) {
    constexpr std::string_view digits = "0123456789abcdef";
    out << "\\u{";
    if (code >= 16) {
        out << digits[code / 16];
    }
    out << digits[code % 16] << '}';
}

}  // namespace

void write_quoted(std::ostream& out, std::string_view text) {
    out << '"';
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        switch (byte) {
            case '"':
                out << "\\\"";
                continue;
            case '\\':
                out << "\\\\";
                continue;
            case '\n':
                out << "\\n";
                continue;
            case '\r':
                out << "\\r";
                continue;
            case '\t':
                out << "\\t";
                continue;
            case '\0':
                out << "\\0";
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            write_hex_escape(out, byte);
        } else if (byte == 0xc2 && at + 1 < text.size() &&
                   static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[at + 1]) <= 0x9f) {
            // U+0080 to U+009F, the second block of control characters, in UTF-8.
            write_hex_escape(out, static_cast<unsigned char>(text[++at]));
        } else {
            out << text[at];
        }
    }
    out << '"';
}

}  // namespace zel_codegen::graph
