#pragma once

#include <cstdint>
#include <string>

#include "graph_reference.hpp"
#include "zel_codegen/graph.hpp"

// Holds what a graph stores against the reference model of it, through the library's read access
// alone: inputs(), operations() with KindView, outputs(), sequences(), value_shape() and the text
// form. Each comparison gives the first difference in words, or the empty string.
namespace zel_fuzz {

// Every input, operation (repeat bodies included), sequence, output and value shape, the values
// that must not exist, and, `with_text`, the text form.
std::string whole_difference(const zel_codegen::graph::ComputeGraph& graph,
                             const ReferenceGraph& model, bool with_text);

// In time independent of the graph's size but for a repeat's body: the counts, the last item of
// each list, the last value, and the item of each list at `spot` modulo its length.
std::string tail_difference(const zel_codegen::graph::ComputeGraph& graph,
                            const ReferenceGraph& model, std::uint64_t spot);

}  // namespace zel_fuzz
