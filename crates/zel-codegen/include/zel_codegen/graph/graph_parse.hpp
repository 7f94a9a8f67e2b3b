#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/export.hpp"
#include "zel_codegen/graph/compute_graph.hpp"

namespace zel_codegen::graph {

// Why a text is not a graph, and where.
struct ParseError {
    // From 1; 0 when the error is about the text as a whole (a file that cannot be read).
    std::uint64_t line = 0;
    // From 1, counted in bytes; 0 with line 0.
    std::uint64_t column = 0;
    std::string message;

    friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Text form "LINE:COLUMN: MESSAGE", for example
//   3:17: expected ']' after the extents
//   12:1: operation 7: InvalidShape("view must preserve element count")
// or the message alone when the error has no position.
ZEL_CODEGEN_API std::ostream& operator<<(std::ostream& out, const ParseError& error);
ZEL_CODEGEN_API std::string to_string(const ParseError& error);

// The longest line a graph's text may hold, in bytes, without its line feed. A longer line is
// refused as soon as it is seen, so that reading needs bounded memory whatever the input.
inline constexpr std::size_t max_line_length = std::size_t{1} << 24;

// Reads a graph from its text form (graph_text.hpp; docs/graph-format.md has the grammar). Every
// input, operation, sequence and output is added through the same builder calls a C++ caller
// makes, so the graph is checked exactly as the builder checks it, and more:
//   - every identifier in the text must be the number the builder hands out for it;
//   - every result shape written must equal the shape the builder infers.
// Reading stops at the first error, a syntax error or a refusal by the graph, which is reported
// with the line and column of the statement refused:
//   12:1: operation 7: UnknownValue(ValueId(40))
// Never throws for bad input and never reads past the text.
ZEL_CODEGEN_API Expected<ComputeGraph, ParseError> parse_graph(std::string_view text);

// The same from a file, read in pieces rather than all at once, or from an open stream (standard
// input, for example) up to its end. An error reading the file has no position.
ZEL_CODEGEN_API Expected<ComputeGraph, ParseError> read_graph_file(
    const std::filesystem::path& path);
ZEL_CODEGEN_API Expected<ComputeGraph, ParseError> read_graph(std::FILE* stream);

}  // namespace zel_codegen::graph
