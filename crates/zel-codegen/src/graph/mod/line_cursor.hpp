#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zel_codegen/graph/attention_scale.hpp"
#include "zel_codegen/graph/graph_parse.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph {

// Reads the tokens of one line of a graph's text form. Blanks (spaces and tabs) may stand between
// tokens, and a '#' outside a name starts a comment that runs to the end of the line. Each reader
// skips the blanks before its token. A reader that fails records a ParseError at the place it
// stopped in the slot it was given, and returns false; the caller then stops.
class LineCursor {
  public:
    LineCursor() noexcept = default;
    LineCursor(std::string_view line, std::uint64_t line_number,
               std::optional<ParseError>& error) noexcept
        : begin_(line.data()),
          at_(line.data()),
          end_(line.data() + line.size()),
          line_number_(line_number),
          error_(&error) {}

    std::uint64_t line_number() const noexcept { return line_number_; }

    // The column of the next token, from 1.
    std::uint64_t column() noexcept {
        skip_blanks();
        return static_cast<std::uint64_t>(at_ - begin_) + 1;
    }

    // Whether only blanks and a comment are left.
    bool at_end() noexcept {
        skip_blanks();
        return at_ == end_ || *at_ == '#';
    }
    bool expect_end();

    // Takes `character` when it comes next.
    bool accept(char character) noexcept {
        skip_blanks();
        if (at_ != end_ && *at_ == character) {
            ++at_;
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
    std::string_view word() noexcept;
    // Takes `word` followed by a colon: the name of an option.
    bool expect_key(std::string_view key);

    // A decimal number of at most `largest`; `what` names it in messages ("an extent").
    bool number(std::uint64_t largest, std::uint64_t& number, std::string_view what);
    bool number32(std::uint32_t& number, std::string_view what);
    // A value's number written as %3.
    bool value(std::uint32_t& number);
    // A quoted name, its escapes undone, into `name`.
    bool name(std::string& name);
    // A bracketed list of extents, [2, 3, 4], into `extents`.
    bool extents(Extents& extents);
    // "true" or "false".
    bool flag(bool& flag);
    // inverse_sqrt_query_width, or a single-precision number such as 0.125 or 1e-45.
    bool scale(AttentionScale& scale);

    // Records an error at `column` and returns false.
    bool fail(std::uint64_t column, std::string message);
    // Records an error at the next token: `message`, unless the next byte is not text at all.
    bool fail_expected(std::string message);

  private:
    void skip_blanks() noexcept {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t')) {
            ++at_;
        }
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
