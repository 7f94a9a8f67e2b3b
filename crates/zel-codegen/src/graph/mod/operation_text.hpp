#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>

#include "zel_codegen/graph/graph_input.hpp"
#include "zel_codegen/graph/kind_view.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

// The pieces that the text form and the DOT export of a graph share.
namespace zel_codegen::graph {

// "host" or "parameter".
const char* input_kind_name(GraphInputKind kind) noexcept;

// A list of numbers: [2, 3, 4]; an empty one reads [].
void write_number_list(std::ostream& out, std::span<const std::uint32_t> numbers);

// The extents alone: [2, 3, 4]; rank 0 reads [].
void write_extents(std::ostream& out, const TensorShape& shape);

// The options of an operation as "name: value" pairs separated by a comma and a blank, in the order
// of their records' fields, named as the kind's traits name them; nothing for a kind without
// options. A repeat lists its count, how many operands are carried and invariant, and its iterated
// sequences.
void write_options(std::ostream& out, KindView kind);

}  // namespace zel_codegen::graph
