#pragma once

#include <iosfwd>
#include <string>

#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::eval {

// A shape's extents as a bracketed list, [2, 3]; [] for rank 0. Plain decimal, whatever the
// locale, and written to a stream unformatted, piece by piece.
void write_extents(std::ostream& out, const graph::TensorShape& shape);
std::string extents_text(const graph::TensorShape& shape);

}  // namespace zel_codegen::eval
