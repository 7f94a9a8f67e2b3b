#pragma once

#include <iosfwd>
#include <string_view>

namespace zel_codegen::graph {

// Writes `text` between double quotes; inside, a double quote, a backslash and control characters
// are escaped as \" \\ \n \r \t \0, and any other control character (U+0000 to U+001F, U+007F to
// U+009F) as \u{hex}, for example \u{1b}. Every other byte is written as it is.
void write_quoted(std::ostream& out, std::string_view text);

}  // namespace zel_codegen::graph
