#pragma once

#include <iosfwd>
#include <string>

#include "zel_codegen/export.hpp"
#include "zel_codegen/graph/compute_graph.hpp"

namespace zel_codegen::graph {

// A readable text form of a whole graph, one line per item, stable for a given graph so that it can
// be compared as text:
//
//   input %0 "x": host [2, 128, 512]
//   input %1 "w": parameter [512, 512]
//   operation 0: %2 = Gemm(%0, %1) {transpose_left: false, transpose_right: false} : [2, 128, 512]
//   operation 1: %3 = Gelu(%2) : [2, 128, 512]
//   sequence 0 "layers": [%1, %1]
//   output %3
//
// Inputs come first, then the operations in dependency order, then the sequences and the outputs.
// Each operation shows its identifier, its results, its kind, its operands, its options (omitted
// for a kind without any) and its inferred result shapes. A repeat's body follows the repeat,
// indented by four blanks: a line with its arguments and their shapes, its operations, and the
// values it yields. A body numbers its values and operations from 0, so %0 inside a body is the
// body's first argument. Names are quoted, with control characters escaped.
ZEL_CODEGEN_API void write_text(std::ostream& out, const ComputeGraph& graph);
ZEL_CODEGEN_API std::string to_text(const ComputeGraph& graph);

}  // namespace zel_codegen::graph
