/*
 * Parses one line of graph text field by field, moving a position from the line's begin toward its
 * end. The first problem is recorded as a ParseError with its line and column. Each reader returns
 * true and skips the blanks after its field on success, or fills the error and returns false, so
 * callers can chain readers with && and stop at the first failure. When the byte at the failure
 * point is NUL, a control byte or non-ASCII, the error names that byte in hex instead of the
 * caller's message. Quoted names are decoded in runs, with escapes for quotes, backslashes,
 * control characters, single bytes and Unicode code points.
 */
#include "graph/mod/line_cursor.hpp"

#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include "graph/mod/quoted_text.hpp"

namespace zel_codegen::graph {
namespace {

// Formats a byte as two lower-case hex digits, e.g. 27 gives 0x1b (27 / 16 = 1, 27 % 16 = 11,
// which is b).
std::string hex_byte(unsigned char byte) {
    constexpr std::string_view digits = "0123456789abcdef";
    return std::string("0x") + digits[byte / 16] + digits[byte % 16];
}

// The value of a hexadecimal digit, or -1.
int hex_digit(char character) noexcept {
    if (is_digit(character)) {
        return character - '0';
    }
    if (character >= 'a' && character <= 'f') {
        return character - 'a' + 10;
    }
    if (character >= 'A' && character <= 'F') {
        return character - 'A' + 10;
    }
    return -1;
}

}  // namespace

// Stores the error for the current line and returns false, so a reader can end with return
// fail(...).
bool LineCursor::fail(std::uint64_t column, std::string message) {
    *error_ = ParseError{line_number_, column, std::move(message)};
    return false;
}

// The error is reported at the current column. If the byte there is NUL, a control byte or 0x7f
// and above, that byte replaces the message. At the end of the line, the message is kept as given.
bool LineCursor::fail_expected(std::string message) {
    const std::uint64_t at = column();
    if (at_ != end_) {
        const auto byte = static_cast<unsigned char>(*at_);
        if (byte == 0) {
            return fail(at, "unexpected NUL byte");
        }
        if (byte < 0x20 || byte >= 0x7f) {
            return fail(at, "unexpected byte " + hex_byte(byte));
        }
    }
    return fail(at, std::move(message));
}

std::string LineCursor::expected_character(char character, std::string_view where) {
    std::string message = "expected '";
    message += character;
    message += "' ";
    message += where;
    return message;
}

// Moves back to the number's start so the column points at it. With no digit there, nothing
// number-like was written; otherwise the digits were read but went past largest.
bool LineCursor::fail_number(const char* start, std::uint64_t largest, std::string_view what) {
    at_ = start;
    const std::uint64_t at = column();
    if (at_ == end_ || !is_digit(*at_)) {
        return fail_expected("expected " + std::string(what));
    }
    return fail(
        at, "number out of range: " + std::string(what) + " is at most " + std::to_string(largest));
}

// Reads an unsigned decimal that is at most largest. number changes only on success, e.g. with
// largest 255, 300 fails and 25 passes.
bool LineCursor::digits_one_by_one(std::uint64_t largest, std::uint64_t& number,
                                   std::string_view what) {
    const char* const start = at_;
    // Nineteen digits always fit in 64 bits; a twentieth may not.
    const char* const stop = end_ - start > 19 ? start + 19 : end_;
    const char* digit = start;
    std::uint64_t value = 0;
    while (digit != stop && is_digit(*digit)) {
        value = value * 10 + static_cast<std::uint64_t>(*digit - '0');
        ++digit;
    }
    at_ = digit;
    // Fails when there are no digits or the value is over largest. If a digit follows the
    // nineteenth, twentieth_digit must accept it.
    if (digit == start || value > largest ||
        (digit != end_ && is_digit(*digit) && !twentieth_digit(value, largest))) [[unlikely]] {
        return fail_number(start, largest, what);
    }
    number = value;
    skip_blanks();
    return true;
}

// Ends a line's parse: any text left over is reported at its column.
bool LineCursor::expect_end() {
    return at_end() || fail_expected("expected the end of the line");
}

// Takes the widest run of word characters, '.' and '+'. from_chars must then use all of it, so a
// partly numeric token is rejected instead of read in part.
std::string_view LineCursor::number_token() noexcept {
    const char* const start = at_;
    while (at_ != end_ && (is_word_part(*at_) || *at_ == '.' || *at_ == '+')) {
        ++at_;
    }
    return std::string_view(start, static_cast<std::size_t>(at_ - start));
}

// Parses the whole token as a float. A partial parse or an empty token is reported as expected, at
// the token's start. A value beyond float range is reported under what.
bool LineCursor::single_from(std::string_view text, float& number, std::string_view expected,
                             std::string_view what) {
    const char* const start = text.data();
    const char* const stop = start + text.size();
    float value = 0;
    const auto [end, problem] = std::from_chars(start, stop, value);
    if (text.empty() || end != stop || problem == std::errc::invalid_argument) {
        at_ = start;
        return fail_expected(std::string(expected));
    }
    if (problem == std::errc::result_out_of_range) {
        at_ = start;
        return fail(column(), std::string(what) + " out of the range of a single-precision number");
    }
    number = value;
    skip_blanks();
    return true;
}

bool LineCursor::single(float& number, std::string_view expected, std::string_view what) {
    return single_from(number_token(), number, expected, what);
}

// The keyword gives a default AttentionScale. Any other token must be a float, and it becomes
// AttentionScale::value.
bool LineCursor::scale(AttentionScale& scale) {
    const std::string_view text = number_token();
    if (text == "inverse_sqrt_query_width") {
        scale = AttentionScale();
        skip_blanks();
        return true;
    }
    float value = 0;
    if (!single_from(text, value, "expected a scale: a number or inverse_sqrt_query_width",
                     "scale")) {
        return false;
    }
    scale = AttentionScale::value(value);
    return true;
}

// Reads an optional '-' and then decimal digits as a signed 32-bit number.
bool LineCursor::integer32(std::int32_t& number, std::string_view what) {
    const char* const start = at_;
    const bool negative = *at_ == '-';
    const char* const first_digit = start + (negative ? 1 : 0);
    const char* digit = first_digit;
    // Past 2^31 the number is out of range whatever follows, and the sum stays far from overflow.
    constexpr std::uint64_t magnitude_limit = std::uint64_t{1} << 31;
    std::uint64_t magnitude = 0;
    while (digit != end_ && is_digit(*digit) && magnitude <= magnitude_limit) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*digit - '0');
        ++digit;
    }
    // No digits: the error points just after any '-'.
    if (digit == first_digit) {
        at_ = first_digit;
        return fail_expected("expected " + std::string(what));
    }
    // Digits left unread mean the loop stopped because the magnitude grew too large. Otherwise the
    // bound is 2^31 for negatives and 2^31 - 1 for positives, so -2147483648 passes and 2147483648
    // fails. In both cases at_ is not moved on, and the column is the number's start.
    if ((digit != end_ && is_digit(*digit)) ||
        magnitude > (negative ? magnitude_limit : magnitude_limit - 1)) {
        return fail(column(), "number out of range: " + std::string(what) +
                                  " is from -2147483648 to 2147483647");
    }
    at_ = digit;
    skip_blanks();
    // Negating in 64 bits keeps 2^31 in range before the narrowing to -2147483648.
    number = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                                : static_cast<std::int64_t>(magnitude));
    return true;
}

// Clears name first. After a failure it holds whatever was decoded up to that point.
bool LineCursor::name(std::string& name) {
    name.clear();
    // The name starts right after the quote: the blanks there are its own.
    if (at_ == end_ || *at_ != '"') {
        return fail_expected(expected_character('"', "before the name"));
    }
    ++at_;
    const std::string_view line(begin_, static_cast<std::size_t>(end_ - begin_));
    for (;;) {
        // The run of characters written as they are, taken at once.
        const char* const run = at_;
        while (at_ != end_ && *at_ != '"' && *at_ != '\\') {
            // Printable ASCII stands for itself: no need to decode it.
            if (static_cast<unsigned char>(*at_ - 0x20) < 0x5f) {
                ++at_;
                continue;
            }
            // Any other byte must begin a sequence that unescaped_length accepts. That sequence is
            // copied whole, and a length of 0 ends the run so the byte is reported below.
            const std::size_t length =
                unescaped_length(line, static_cast<std::size_t>(at_ - begin_));
            if (length == 0) {
                break;
            }
            at_ += length;
        }
        name.append(run, static_cast<std::size_t>(at_ - run));
        // The line ended before the closing quote. The column is one past its last character.
        if (at_ == end_) {
            return fail(static_cast<std::uint64_t>(at_ - begin_) + 1,
                        "expected '\"' at the end of the name");
        }
        if (*at_ == '"') {
            ++at_;
            skip_blanks();
            return true;
        }
        // The byte is neither a quote nor a backslash, so unescaped_length refused it.
        if (*at_ != '\\') {
            return fail(static_cast<std::uint64_t>(at_ - begin_) + 1,
                        "byte " + hex_byte(static_cast<unsigned char>(*at_)) +
                            " must be escaped in a name");
        }
        // Appends the decoded escape, then the loop reads the next run.
        if (!escape(name)) {
            return false;
        }
    }
}

bool LineCursor::escape(std::string& name) {
    // The column is that of the backslash, so every error about this escape points at its start.
    const auto column = static_cast<std::uint64_t>(at_ - begin_) + 1;
    ++at_;
    if (at_ == end_) {
        return fail(column, "expected an escape after '\\'");
    }
    const char kind = *at_++;
    switch (kind) {
        case '"':
        case '\\':
            name += kind;
            return true;
        case 'n':
            name += '\n';
            return true;
        case 'r':
            name += '\r';
            return true;
        case 't':
            name += '\t';
            return true;
        case '0':
            // Appends a NUL byte, which std::string stores like any other byte.
            name += '\0';
            return true;
        case 'u':
        case 'x':
            return hex_escape(name, column);
        default:
            // Unknown ASCII escapes are echoed as written, and bytes from 0x80 up are shown in
            // hex.
            return fail(column, "unknown escape in a name: '\\" +
                                    (static_cast<unsigned char>(kind) < 0x80
                                         ? std::string(1, kind)
                                         : hex_byte(static_cast<unsigned char>(kind))) +
                                    "'");
    }
}

// \u{hex} is a Unicode scalar value, written as UTF-8; \x{hex} is one byte.
bool LineCursor::hex_escape(std::string& name, std::uint64_t column) {
    // at_[-1] is the 'u' or 'x' that escape just read.
    const bool is_code_point = at_[-1] == 'u';
    const std::size_t most_digits = is_code_point ? 6 : 2;
    const std::string form = is_code_point ? "\\u{hex}" : "\\x{hex}";
    std::uint32_t value = 0;
    std::size_t digits = 0;
    if (at_ == end_ || *at_ != '{') {
        return fail(column, "expected " + form + " with 1 to " + std::to_string(most_digits) +
                                " hexadecimal digits");
    }
    ++at_;
    while (at_ != end_ && hex_digit(*at_) >= 0 && digits < most_digits) {
        value = value * 16 + static_cast<std::uint32_t>(hex_digit(*at_));
        ++digits;
        ++at_;
    }
    if (digits == 0 || at_ == end_ || *at_ != '}') {
        return fail(column, "expected " + form + " with 1 to " + std::to_string(most_digits) +
                                " hexadecimal digits");
    }
    ++at_;
    if (!is_code_point) {
        // Two hex digits always fit in one byte, e.g. \x{ff} appends 0xff.
        name += static_cast<char>(value);
        return true;
    }
    // Values above 0x10ffff and surrogates from 0xd800 to 0xdfff are not scalar values. The
    // message quotes the escape from its backslash to its closing brace.
    if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return fail(column, "escape names no Unicode character: " +
                                std::string(begin_ + (column - 1), at_));
    }
    append_utf8(name, value);
    return true;
}

}  // namespace zel_codegen::graph
