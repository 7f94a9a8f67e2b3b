#pragma once

#include <iosfwd>
#include <string>

#include "zel_codegen/graph/compute_graph.hpp"

namespace zel_codegen::graph {

// The graph as a Graphviz DOT digraph, to be rendered with `dot -Tsvg`. Inputs are ellipses,
// operations boxes labelled with their kind, options and result shapes, outputs and sequences
// plain notes. An edge runs from the producer of each operand to the operation that uses it,
// labelled with the value and its shape. A repeat's body is drawn as a cluster beside the repeat,
// with its arguments and its yield, nested repeats inside it. The form is stable for a given graph
// and always valid UTF-8: in a name, a control character shows as \u{hex} (for example \u{1b}),
// a byte outside any well-formed UTF-8 sequence as \x{hex} (for example \x{ff}), and a line
// break breaks the label's line.
void write_dot(std::ostream& out, const ComputeGraph& graph);
std::string to_dot(const ComputeGraph& graph);

}  // namespace zel_codegen::graph
