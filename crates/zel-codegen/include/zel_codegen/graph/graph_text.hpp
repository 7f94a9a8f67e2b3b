#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "zel_codegen/export.hpp"
#include "zel_codegen/graph/compute_graph.hpp"

namespace zel_codegen::graph {

// The first line of every graph's text form names the format and its version: "zel-graph 1".
inline constexpr std::string_view graph_format_name = "zel-graph";
inline constexpr std::uint32_t graph_format_version = 1;

// The text form of a whole graph, one line per item, stable for a given graph so that it can be
// compared as text, saved, and read back with parse_graph (graph_parse.hpp) into an equal graph
// whose text form is the same, byte for byte:
//
//   zel-graph 1
//   input %0 "x": host [2, 128, 512]
//   input %1 "w": parameter [512, 512]
//   operation 0: %2 = Gemm(%0, %1) {transpose_left: false, transpose_right: false} : [2, 128, 512]
//   sequence 0 "layers": [%1, %1]
//   operation 1: %3 = Gelu(%2) : [2, 128, 512]
//   output %3
//
// After the format line come the inputs and operations in the order they were added (the order of
// the values they define), each sequence as soon as its members exist and the sequences before it
// are written, and then the outputs. Each operation shows its identifier, its results, its kind,
// its operands, its options (omitted for a kind without any) and its inferred result shapes. A
// repeat's body follows the repeat, indented by four blanks: a line with its arguments and their
// shapes, its operations, and the values it yields. A body numbers its values and operations from
// 0, so %0 inside a body is the body's first argument. Names are quoted as write_quoted in
// quoted_text.hpp describes: the text form is valid UTF-8 free of control and bidirectional
// formatting characters. docs/graph-format.md has the grammar.
ZEL_CODEGEN_API void write_text(std::ostream& out, const ComputeGraph& graph);
ZEL_CODEGEN_API std::string to_text(const ComputeGraph& graph);

}  // namespace zel_codegen::graph
