#include "zel_codegen/graph/graph_error.hpp"

#include <ostream>
#include <string_view>

#include "graph/mod/text_form.hpp"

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

// Writes `text` between double quotes with the escapes documented beside operator<<.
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

struct Writer {
    std::ostream& out;

    void operator()(const EmptyName&) const { out << "EmptyName"; }
    void operator()(const UnknownValue& error) const {
        out << "UnknownValue(" << error.value << ')';
    }
    void operator()(const UnknownSequence& error) const {
        out << "UnknownSequence(" << error.sequence << ')';
    }
    void operator()(const EmptyRepeat&) const { out << "EmptyRepeat"; }
    void operator()(const ShortSequence& error) const {
        out << "ShortSequence { sequence: " << error.sequence << ", available: " << error.available
            << ", required: " << error.required << " }";
    }
    void operator()(const YieldArity& error) const {
        out << "YieldArity { expected: " << error.expected << ", actual: " << error.actual << " }";
    }
    void operator()(const InvalidShape& error) const {
        out << "InvalidShape(";
        write_quoted(out, error.message);
        out << ')';
    }
    void operator()(const SequenceShape& error) const {
        out << "SequenceShape { entry: " << error.entry << " }";
    }
    void operator()(const YieldShape& error) const {
        out << "YieldShape { index: " << error.index << " }";
    }
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const GraphError& error) {
    std::visit(Writer{out}, error);
    return out;
}

std::string to_string(const GraphError& error) {
    return text_form(error);
}

}  // namespace zel_codegen::graph
