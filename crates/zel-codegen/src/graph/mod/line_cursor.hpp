#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "graph/mod/padded_bytes.hpp"
#include "graph/mod/recent_extents.hpp"
#include "graph/mod/short_extents.hpp"
#include "zel_codegen/graph/attention_scale.hpp"
#include "zel_codegen/graph/graph_parse.hpp"
#include "zel_codegen/graph/options.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph {

namespace detail {

enum CharacterClass : std::uint8_t { word_start = 1, word_part = 2 };

inline constexpr std::array<std::uint8_t, 256> character_classes = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int character = 0; character < 256; ++character) {
        const bool letter = (character >= 'a' && character <= 'z') ||
                            (character >= 'A' && character <= 'Z') || character == '_';
        const bool part = letter || (character >= '0' && character <= '9') || character == '-';
        classes[static_cast<std::size_t>(character)] =
            static_cast<std::uint8_t>((letter ? word_start : 0) | (part ? word_part : 0));
    }
    return classes;
}();

// The digits that start a run of eight bytes: how many there are before the first byte that is
// not a digit (8 when all are), and, when fewer than eight, their value.
struct DigitRun {
    std::size_t count;
    std::uint64_t value;
};

// Reads eight bytes at once and finds the digits among them without a branch per byte.
inline DigitRun eight_digits(const char* bytes) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101;
    std::uint64_t chunk;
    std::memcpy(&chunk, bytes, sizeof chunk);
    if constexpr (std::endian::native == std::endian::big) {
        chunk = __builtin_bswap64(chunk);
    }
    // Each digit becomes its value, 0 to 9, and every other byte a value of 10 or more: one with a
    // high half, or one that reaches 16 when 6 is added. A carry out of a byte can only come from
    // one that is not a digit, and spoils only the bytes after it, which are not counted.
    const std::uint64_t values = chunk ^ (ones * 0x30);
    const std::uint64_t not_digits = (values | (values + ones * 0x06)) & (ones * 0xf0);
    const std::size_t count =
        not_digits == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(not_digits)) / 8;
    if (count == 0 || count == 8) {
        return {count, 0};
    }
    // The digits moved to the top bytes, the bytes after them shifted out and zeros (leading
    // zero digits) shifted in, then combined in pairs, fours and eights: the first byte read is
    // the most significant digit.
    std::uint64_t value = values << (8 * (8 - count));
    value = (value * (10 * 256 + 1)) >> 8;
    value = ((value & 0x00ff00ff00ff00ff) * (100 * 65536 + 1)) >> 16;
    value = ((value & 0x0000ffff0000ffff) * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;
    return {count, value};
}

}  // namespace detail

inline bool is_digit(char character) noexcept {
    return static_cast<unsigned char>(character - '0') < 10;
}

inline bool is_word_start(char character) noexcept {
    return (detail::character_classes[static_cast<unsigned char>(character)] &
            detail::word_start) != 0;
}

inline bool is_word_part(char character) noexcept {
    return (detail::character_classes[static_cast<unsigned char>(character)] & detail::word_part) !=
           0;
}

// Reads the tokens of one line of a graph's text form. Blanks (spaces and tabs) may stand between
// tokens, and a '#' outside a name starts a comment that runs to the end of the line. The cursor
// stands on the next token at all times: the blanks after a token are skipped once, as it is
// taken, so that looking at the next token costs no more than a load. The line must be followed by
// line_padding readable bytes, as a LineSource hands it out. A reader that fails records a
// ParseError at the place it stopped in the slot it was given, and returns false; the caller then
// stops.
class LineCursor {
  public:
    LineCursor() noexcept = default;
    LineCursor(std::string_view line, std::uint64_t line_number,
               std::optional<ParseError>& error) noexcept
        : begin_(line.data()),
          at_(line.data()),
          end_(line.data() + line.size()),
          line_number_(line_number),
          error_(&error) {
        skip_blanks();
    }

    std::uint64_t line_number() const noexcept { return line_number_; }

    // The column of the next token, from 1.
    std::uint64_t column() const noexcept { return static_cast<std::uint64_t>(at_ - begin_) + 1; }

    // Whether only blanks and a comment are left.
    bool at_end() const noexcept { return at_ == end_ || *at_ == '#'; }
    bool expect_end();

    // Takes `character` when it comes next.
    bool accept(char character) noexcept {
        if (*at_ == character) {
            ++at_;
            skip_blanks();
            return true;
        }
        return false;
    }
    // Takes `character`, or fails with "expected 'character' " followed by `where`.
    bool expect(char character, std::string_view where) {
        return accept(character) || fail_expected(expected_character(character, where));
    }

    // A word of letters, digits, '_' and '-' that starts with a letter or '_'; empty when none
    // comes next.
    std::string_view word() noexcept {
        const char* const start = at_;
        // A local cursor: stores through at_ would be redone for every byte, as a char may alias
        // it.
        const char* at = start;
        if (is_word_start(*at)) {
            ++at;
            while (is_word_part(*at)) {
                ++at;
            }
        }
        at_ = at;
        skip_blanks();
        return std::string_view(start, static_cast<std::size_t>(at - start));
    }

    // Takes the word `word`, which is not empty, when it comes next, and not as the start of a
    // longer word.
    [[gnu::always_inline]] bool take(std::string_view word) noexcept {
        if (!comes_next(word) || is_word_part(at_[word.size()])) {
            return false;
        }
        at_ += word.size();
        skip_blanks();
        return true;
    }

    // Takes `key` followed by a colon: the name of an option.
    bool expect_key(std::string_view key) {
        if (!take(key)) {
            return fail_expected("expected the option '" + std::string(key) + "'");
        }
        return accept(':') || fail_expected("expected ':' after '" + std::string(key) + "'");
    }

    // A decimal number of at most `largest`; `what` names it in messages ("an extent").
    bool number(std::uint64_t largest, std::uint64_t& number, std::string_view what) {
        return digits(largest, number, what);
    }
    bool number32(std::uint32_t& number, std::string_view what) {
        std::uint64_t wide = 0;
        if (!this->number(0xffffffff, wide, what)) {
            return false;
        }
        number = static_cast<std::uint32_t>(wide);
        return true;
    }
    // A value's number written as %3.
    bool value(std::uint32_t& number) {
        // The digits follow the '%' with no blank between.
        if (*at_ != '%') {
            return fail_expected("expected a value such as %3");
        }
        ++at_;
        std::uint64_t wide = 0;
        if (!digits(0xffffffff, wide, "a value number")) {
            return false;
        }
        number = static_cast<std::uint32_t>(wide);
        return true;
    }
    // A quoted name, its escapes undone, into `name`.
    bool name(std::string& name);
    // A bracketed list of extents, [2, 3, 4], into `extents`.
    bool extents(Extents& extents) {
        if (spelled_extents(extents)) [[likely]] {
            return true;
        }
        extents.clear();
        return number_list(extents, "an extent", "the extents");
    }
    // A bracketed list of axes, [0, 2, 1], into `permutation`.
    bool permutation(Permutation& permutation) {
        permutation.clear();
        return number_list(permutation, "an axis", "the permutation");
    }
    // A decimal number from -2147483648 to 2147483647; `what` names it in messages ("an axis").
    bool integer32(std::int32_t& number, std::string_view what);
    // A single-precision number such as 1e-05; on an error, `expected` says what was expected and
    // `what` names it ("epsilon").
    bool single(float& number, std::string_view expected, std::string_view what);
    // "true" or "false".
    bool flag(bool& flag) {
        flag = take("true");
        return flag || take("false") || fail_expected("expected true or false");
    }
    // inverse_sqrt_query_width, or a single-precision number such as 0.125 or 1e-45.
    bool scale(AttentionScale& scale);

    // Reading a line as the printer spells it: each of these takes exactly what it names, skips no
    // blank and records no error, and the caller goes back to a mark to read the line token by
    // token when any of them fails.
    const char* mark() const noexcept { return at_; }
    void back_to(const char* mark) noexcept { at_ = mark; }
    // Takes `text`, which is not empty, when it comes next as it is.
    [[gnu::always_inline]] bool take_spelled(std::string_view text) noexcept {
        if (!comes_next(text)) {
            return false;
        }
        at_ += text.size();
        return true;
    }
    // A number of one to nine digits, which always fits.
    bool take_short_number(std::uint32_t& number) noexcept {
        const std::size_t count = short_number(at_, number);
        at_ += count;
        return count != 0;
    }
    // "true" or "false".
    bool take_spelled_flag(bool& flag) noexcept {
        flag = take_spelled("true");
        return flag || take_spelled("false");
    }
    // The rest of a name after its opening quote, and the closing quote, when every byte of it is
    // printable ASCII other than a backslash, which stands for itself: `name` is then the line's
    // own bytes.
    bool take_spelled_name(std::string_view& name) noexcept {
        const char* const start = at_;
        const char* at = start;
        while (static_cast<unsigned char>(*at - 0x20) < 0x5f && *at != '"' && *at != '\\') {
            ++at;
        }
        if (*at != '"') {
            return false;
        }
        name = std::string_view(start, static_cast<std::size_t>(at - start));
        at_ = at + 1;
        return true;
    }
    // The extents as the printer spells them, "[2, 3, 4]" or "[]", read in one loop, and the
    // blanks after them; on another spelling the cursor stays where it was.
    bool spelled_extents(Extents& extents) {
        extents.clear();
        return spelled_extents_into([&extents](std::uint32_t extent) {
            extents.push_back(extent);
            return true;
        });
    }
    // The same, looked up first among the `recent` spellings, which keep those read here: the
    // bytes from the '[' to the next token, blanks included. Reading depends on those bytes alone,
    // so a spelling found there reads as it did before.
    bool spelled_extents(Extents& extents, RecentExtents& recent) {
        ShortExtents shape;
        if (!spelled_extents(shape, recent)) {
            // More than eight extents, or another spelling.
            return spelled_extents(extents);
        }
        const std::span<const std::uint32_t> read = shape.span();
        extents = Extents(read.begin(), read.end());
        return true;
    }
    bool spelled_extents(ShortExtents& shape, RecentExtents& recent) noexcept {
        std::size_t length = 0;
        if (const ShortExtents* known = recent.find(at_, length)) {
            shape = *known;
            at_ += length;
            skip_blanks();
            return true;
        }
        const char* const start = at_;
        if (!spelled_extents(shape)) {
            return false;
        }
        recent.keep(std::string_view(start, static_cast<std::size_t>(at_ - start)), shape);
        return true;
    }
    // The same, at most eight of them; more are another spelling.
    bool spelled_extents(ShortExtents& shape) noexcept {
        std::size_t rank = 0;
        if (!spelled_extents_into([&shape, &rank](std::uint32_t extent) {
                if (rank == ShortExtents::most) {
                    return false;
                }
                shape.extents[rank++] = extent;
                return true;
            })) {
            return false;
        }
        shape.rank = rank;
        return true;
    }

    // Records an error at `column` and returns false.
    [[gnu::cold]] bool fail(std::uint64_t column, std::string message);
    // Records an error at the next token: `message`, unless the next byte is not text at all.
    [[gnu::cold]] bool fail_expected(std::string message);

  private:
    // Whether `size` bytes from the cursor on may be read: always when they fit in the padding.
    // Where `size` is a constant, so is the answer.
    bool readable(std::size_t size) const noexcept {
        return size <= line_padding || static_cast<std::size_t>(end_ - at_) >= size;
    }

    // Whether `text`, which is not empty, comes next as it is; a literal is compared in place.
    [[gnu::always_inline]] bool comes_next(std::string_view text) const noexcept {
        return readable(text.size()) && same_padded_bytes(at_, text);
    }

    // The length of the run of one to nine digits at `at`, and its value; 0 when no digit comes
    // there, or more than nine.
    std::size_t short_number(const char* at, std::uint32_t& number) const noexcept {
        const detail::DigitRun run = detail::eight_digits(at);
        if (run.count - 1 < 7) [[likely]] {
            number = static_cast<std::uint32_t>(run.value);
            return run.count;
        }
        if (run.count == 0) {
            return 0;
        }
        const char* digit = at;
        std::uint32_t value = 0;
        while (is_digit(*digit) && digit - at < 9) {
            value = value * 10 + static_cast<std::uint32_t>(*digit - '0');
            ++digit;
        }
        if (is_digit(*digit)) {
            return 0;
        }
        number = value;
        return static_cast<std::size_t>(digit - at);
    }
    // Reads spelled extents, handing each to `add`, which may refuse it, and the blanks after them.
    template <class Add>
    bool spelled_extents_into(Add add) {
        const char* at = at_;
        if (*at != '[') {
            return false;
        }
        ++at;
        if (*at != ']') {
            for (;;) {
                // Nine digits always fit in an extent; a longer number is left to the checked
                // read.
                std::uint32_t extent = 0;
                const std::size_t count = short_number(at, extent);
                if (count == 0 || !add(extent)) {
                    return false;
                }
                at += count;
                if (*at == ']') {
                    break;
                }
                if (*at != ',' || at[1] != ' ') {
                    return false;
                }
                at += 2;
            }
        }
        at_ = at + 1;
        skip_blanks();
        return true;
    }
    // A bracketed list of 32-bit numbers, each named `what` and all of them `list`, in messages.
    bool number_list(SmallVector<std::uint32_t, 6>& numbers, std::string_view what,
                     std::string_view list) {
        if (!accept('[')) {
            return fail_expected(expected_character('[', "before " + std::string(list)));
        }
        if (accept(']')) {
            return true;
        }
        for (;;) {
            std::uint32_t number = 0;
            if (!number32(number, what)) {
                return false;
            }
            numbers.push_back(number);
            if (!accept(',')) {
                return accept(']') ||
                       fail_expected(expected_character(']', "after " + std::string(list)));
            }
        }
    }

    // The number whose digits start right here, and the blanks after it; see number().
    bool digits(std::uint64_t largest, std::uint64_t& number, std::string_view what) {
        const detail::DigitRun run = detail::eight_digits(at_);
        if (run.count - 1 < 7 && run.value <= largest) [[likely]] {
            at_ += run.count;
            skip_blanks();
            number = run.value;
            return true;
        }
        return digits_one_by_one(largest, number, what);
    }
    // The same, a byte at a time: for numbers of eight digits or more, and to fail.
    bool digits_one_by_one(std::uint64_t largest, std::uint64_t& number, std::string_view what);

    // Takes a twentieth digit into `value` when the number stays at most `largest` and no digit
    // follows.
    bool twentieth_digit(std::uint64_t& value, std::uint64_t largest) noexcept {
        const auto digit = static_cast<std::uint64_t>(*at_ - '0');
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, digit, &value) || value > largest) {
            return false;
        }
        ++at_;
        return at_ == end_ || !is_digit(*at_);
    }
    // Takes the token a number is written as: letters, digits, '-', '+' and '.'.
    std::string_view number_token() noexcept;
    // Reads `text`, a token just taken, as a single-precision number; see single().
    bool single_from(std::string_view text, float& number, std::string_view expected,
                     std::string_view what);
    // Fails on the number that starts at `start`: none, or one past `largest`.
    [[gnu::cold]] bool fail_number(const char* start, std::uint64_t largest, std::string_view what);

    void skip_blanks() noexcept {
        const char* at = at_;
        // The printer writes one blank or none between tokens: that one is taken without a branch
        // to mispredict, and only a second blank or a tab goes round the loop.
        at += *at == ' ' ? 1 : 0;
        while (*at == ' ' || *at == '\t') {
            ++at;
        }
        at_ = at;
    }
    static std::string expected_character(char character, std::string_view where);
    bool escape(std::string& name);
    bool hex_escape(std::string& name, std::uint64_t column);

    const char* begin_ = nullptr;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    std::uint64_t line_number_ = 0;
    std::optional<ParseError>* error_ = nullptr;
};

}  // namespace zel_codegen::graph
