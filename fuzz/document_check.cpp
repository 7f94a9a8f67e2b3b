#include "document_check.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zel_fuzz {
namespace {

// The length of the valid UTF-8 sequence at the start of `text` (shortest form, no surrogates,
// at most U+10FFFF), its code point in `code`; 0 when it is not one.
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t at = 1; at < length; ++at) {
        if ((byte(at) & 0xc0) != 0x80) {
            return 0;
        }
        code = code << 6 | (byte(at) & 0x3f);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

bool is_hex(char ch) {
    return is_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// A recursive-descent reader of one JSON value; `problem` is set at the first error.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    std::string object_line() {
        skip_blanks();
        if (peek() != '{') {
            return "a line is not an object";
        }
        value(0);
        skip_blanks();
        if (problem_.empty() && at_ != text_.size()) {
            problem_ = "text after the object";
        }
        return problem_;
    }

  private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void skip_blanks() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    bool expect(char ch) {
        skip_blanks();
        if (peek() != ch) {
            fail(std::string("expected '") + ch + "'");
            return false;
        }
        ++at_;
        return true;
    }

    void fail(const std::string& what) {
        if (problem_.empty()) {
            problem_ = what + " at byte " + std::to_string(at_);
        }
    }

    void value(int depth) {
        skip_blanks();
        if (depth > 64) {
            return fail("nesting too deep");
        }
        switch (peek()) {
            case '{':
                return members(depth);
            case '[':
                return elements(depth);
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }

    void members(int depth) {
        ++at_;
        skip_blanks();
        if (peek() == '}') {
            ++at_;
            return;
        }
        while (problem_.empty()) {
            skip_blanks();
            string();
            if (!expect(':')) {
                return;
            }
            value(depth + 1);
            skip_blanks();
            if (peek() == ',') {
                ++at_;
            } else {
                expect('}');
                return;
            }
        }
    }

    void elements(int depth) {
        ++at_;
        skip_blanks();
        if (peek() == ']') {
            ++at_;
            return;
        }
        while (problem_.empty()) {
            value(depth + 1);
            skip_blanks();
            if (peek() == ',') {
                ++at_;
            } else {
                expect(']');
                return;
            }
        }
    }

    void string() {
        if (peek() != '"') {
            return fail("expected a string");
        }
        ++at_;
        while (problem_.empty()) {
            if (at_ >= text_.size()) {
                return fail("unterminated string");
            }
            const char ch = text_[at_];
            if (ch == '"') {
                ++at_;
                return;
            }
            if (static_cast<unsigned char>(ch) < 0x20) {
                return fail("a raw control character in a string");
            }
            if (ch == '\\') {
                ++at_;
                const char escaped = peek();
                if (escaped == 'u') {
                    for (int digit = 1; digit <= 4; ++digit) {
                        if (!is_hex(at_ + digit < text_.size() ? text_[at_ + digit] : '\0')) {
                            return fail("a bad \\u escape");
                        }
                    }
                    at_ += 5;
                } else if (std::string_view("\"\\/bfnrt").find(escaped) != std::string_view::npos &&
                           escaped != '\0') {
                    ++at_;
                } else {
                    return fail("an escape JSON does not define");
                }
                continue;
            }
            std::uint32_t code = 0;
            const std::size_t length = utf8_sequence(text_.substr(at_), code);
            if (length == 0) {
                return fail("invalid UTF-8 in a string");
            }
            at_ += length;
        }
    }

    void word(std::string_view expected) {
        if (text_.substr(at_, expected.size()) != expected) {
            return fail("an unknown word");
        }
        at_ += expected.size();
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    void number() {
        if (peek() == '-') {
            ++at_;
        }
        if (peek() == '0') {
            ++at_;
        } else if (is_digit(peek())) {
            while (is_digit(peek())) {
                ++at_;
            }
        } else {
            return fail("expected a value");
        }
        if (peek() == '.') {
            ++at_;
            if (!is_digit(peek())) {
                return fail("a fraction without digits");
            }
            while (is_digit(peek())) {
                ++at_;
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') {
                ++at_;
            }
            if (!is_digit(peek())) {
                return fail("an exponent without digits");
            }
            while (is_digit(peek())) {
                ++at_;
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string problem_;
};

bool is_name_start(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch == ':';
}

bool is_name_char(char ch) {
    return is_name_start(ch) || is_digit(ch) || ch == '-' || ch == '.';
}

bool is_xml_blank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// Reads an XML document front to back, tags on a stack.
class XmlReader {
  public:
    explicit XmlReader(std::string_view text) : text_(text) {}

    std::string document() {
        if (!text_.starts_with("<?xml ")) {
            return "no XML declaration";
        }
        const std::size_t end = text_.find("?>");
        if (end == std::string_view::npos) {
            return "an unterminated declaration";
        }
        at_ = end + 2;
        skip_blanks();
        if (peek() != '<') {
            return "no root element";
        }
        bool root_done = false;
        while (problem_.empty() && at_ < text_.size()) {
            if (peek() == '<') {
                if (root_done) {
                    fail("content after the root element");
                    break;
                }
                tag();
                root_done = open_.empty();
            } else if (open_.empty()) {
                if (!is_xml_blank(peek())) {
                    fail("text outside the root element");
                }
                ++at_;
            } else {
                character_data('<');
            }
        }
        if (problem_.empty() && !open_.empty()) {
            fail("<" + open_.back() + "> is never closed");
        }
        return problem_;
    }

  private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void skip_blanks() {
        while (at_ < text_.size() && is_xml_blank(text_[at_])) {
            ++at_;
        }
    }

    void fail(const std::string& what) {
        if (problem_.empty()) {
            problem_ = what + " at byte " + std::to_string(at_);
        }
    }

    std::string name() {
        const std::size_t start = at_;
        if (!is_name_start(peek())) {
            fail("expected a name");
            return "";
        }
        while (is_name_char(peek())) {
            ++at_;
        }
        return std::string(text_.substr(start, at_ - start));
    }

    void tag() {
        ++at_;
        if (peek() == '/') {
            ++at_;
            const std::string closed = name();
            skip_blanks();
            if (peek() != '>') {
                return fail("an unterminated closing tag");
            }
            ++at_;
            if (open_.empty() || open_.back() != closed) {
                return fail("</" + closed + "> closes nothing open");
            }
            open_.pop_back();
            return;
        }
        const std::string opened = name();
        std::vector<std::string> attributes;
        while (problem_.empty()) {
            const bool blank = is_xml_blank(peek());
            skip_blanks();
            if (peek() == '/' || peek() == '>') {
                break;
            }
            if (!blank) {
                return fail("attributes without a blank between them");
            }
            const std::string attribute = name();
            for (const std::string& earlier : attributes) {
                if (earlier == attribute) {
                    return fail("a repeated attribute");
                }
            }
            attributes.push_back(attribute);
            skip_blanks();
            if (peek() != '=') {
                return fail("an attribute without a value");
            }
            ++at_;
            skip_blanks();
            const char quote = peek();
            if (quote != '"' && quote != '\'') {
                return fail("an unquoted attribute value");
            }
            ++at_;
            character_data(quote);
            if (peek() != quote) {
                return fail("an unterminated attribute value");
            }
            ++at_;
        }
        if (peek() == '/') {
            ++at_;
            if (peek() != '>') {
                return fail("a bad empty-element tag");
            }
            ++at_;
            return;
        }
        if (peek() != '>') {
            return fail("an unterminated tag");
        }
        ++at_;
        open_.push_back(opened);
    }

    // Text up to `end`: references and the characters XML allows; no '<' in it.
    void character_data(char end) {
        while (problem_.empty() && at_ < text_.size() && peek() != end) {
            const char ch = peek();
            if (ch == '<') {
                return fail("'<' in an attribute value");
            }
            if (ch == '&') {
                reference();
                continue;
            }
            std::uint32_t code = 0;
            const std::size_t length = utf8_sequence(text_.substr(at_), code);
            if (length == 0) {
                return fail("invalid UTF-8");
            }
            if (!allowed(code)) {
                return fail("a character XML does not allow");
            }
            at_ += length;
        }
    }

    static bool allowed(std::uint32_t code) {
        return code == 0x9 || code == 0xa || code == 0xd || (code >= 0x20 && code <= 0xd7ff) ||
               (code >= 0xe000 && code <= 0xfffd) || code >= 0x10000;
    }

    void reference() {
        const std::size_t end = text_.find(';', at_);
        if (end == std::string_view::npos) {
            return fail("an unterminated reference");
        }
        const std::string_view body = text_.substr(at_ + 1, end - at_ - 1);
        if (body == "lt" || body == "gt" || body == "amp" || body == "quot" || body == "apos") {
            at_ = end + 1;
            return;
        }
        std::uint32_t code = 0;
        const bool hex = body.starts_with("#x");
        const std::string_view digits = body.substr(hex ? 2 : 1);
        if (!body.starts_with("#") || digits.empty() || digits.size() > 8) {
            return fail("an unknown reference");
        }
        for (const char digit : digits) {
            if (hex ? !is_hex(digit) : !is_digit(digit)) {
                return fail("a bad character reference");
            }
            const std::uint32_t value = is_digit(digit) ? digit - '0' : (digit | 0x20) - 'a' + 10;
            code = code * (hex ? 16 : 10) + value;
        }
        if (!allowed(code) || code > 0x10ffff) {
            return fail("a reference to a character XML does not allow");
        }
        at_ = end + 1;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::vector<std::string> open_;
    std::string problem_;
};

}  // namespace

bool valid_utf8(std::string_view text) {
    std::uint32_t code = 0;
    for (std::size_t at = 0; at < text.size();) {
        // Most of a DOT form is ASCII, which is taken a byte at a time without decoding.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = utf8_sequence(text.substr(at), code);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string json_lines_problem(std::string_view text) {
    std::size_t start = 0;
    std::size_t number = 1;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            return "the last line does not end";
        }
        if (std::string problem = JsonReader(text.substr(start, end - start)).object_line();
            !problem.empty()) {
            return "line " + std::to_string(number) + ": " + problem;
        }
        start = end + 1;
        ++number;
    }
    return "";
}

std::string xml_problem(std::string_view text) {
    return XmlReader(text).document();
}

}  // namespace zel_fuzz
