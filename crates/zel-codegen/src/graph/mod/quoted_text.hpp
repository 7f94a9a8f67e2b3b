#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zel_codegen::graph {

// Writes `text` between double quotes so that what is written is valid UTF-8 with no control and no
// bidirectional formatting character in it, and reads back byte for byte. Inside the quotes:
//   \" \\ \n \r \t \0   a double quote, a backslash, a line feed, a carriage return, a tab, a NUL
//   \u{hex}             any other control character (U+0001 to U+001F, U+007F to U+009F) and the
//                       bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
//                       U+2069), for example \u{1b} or \u{202e}
//   \x{hex}             a byte that is not part of valid UTF-8, for example \x{ff}
// Every other character is written as it is.
void write_quoted(std::ostream& out, std::string_view text);

// How many bytes of `text` from `at` on form one character that a quoted text holds as it is, or 0
// when the byte at `at` must be escaped. Requires at < text.size().
std::size_t unescaped_length(std::string_view text, std::size_t at) noexcept;

// Appends the UTF-8 encoding of `code_point`, which must be a Unicode scalar value.
void append_utf8(std::string& text, char32_t code_point);

}  // namespace zel_codegen::graph
