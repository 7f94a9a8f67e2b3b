#pragma once

#include <cstdint>
#include <span>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/export.hpp"
#include "zel_codegen/graph/graph_error.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph {

// Combines two lists of extents aligned at their trailing ends; the shorter list counts as padded
// in front with extents of 1. Facing extents that are equal give that extent; when one of them is 1
// the result takes the other one, so 1 against 0 gives 0. Any other pair is refused with
// "dimensions {left} and {right} cannot be broadcast", naming the leading-most such pair:
//
//   [5, 1]    [3]      ->  [5, 3]
//   [1, 4]    [3, 1]   ->  [3, 4]
//   [2, 1, 6] [7, 6]   ->  [2, 7, 6]
//   [0]       [1]      ->  [0]
//   []        [4]      ->  [4]
//   [2, 3]    [4, 5]   ->  "dimensions 2 and 4 cannot be broadcast"
//   [0]       [2]      ->  "dimensions 0 and 2 cannot be broadcast"
ZEL_CODEGEN_API Expected<Extents, GraphError> broadcast(std::span<const std::uint32_t> left,
                                        std::span<const std::uint32_t> right);

}  // namespace zel_codegen::graph
