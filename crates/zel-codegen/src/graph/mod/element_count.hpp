#pragma once

#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph {

// Whether two shapes hold the same number of elements, compared exactly even where the counts do
// not fit in 64 bits.
bool same_element_count(const TensorShape& left, const TensorShape& right);

}  // namespace zel_codegen::graph
