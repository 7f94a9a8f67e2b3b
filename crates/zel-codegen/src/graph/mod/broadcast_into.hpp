#pragma once

#include <cstdint>
#include <span>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/graph_error.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph {

// broadcast() writing into a list the caller already holds, so that a rule can build its result
// shape in place: appends the broadcast extents of `left` and `right` to `output`, or returns the
// refusal broadcast() would, with `output` then holding part of the result.
Expected<void, GraphError> broadcast_into(Extents& output, std::span<const std::uint32_t> left,
                                          std::span<const std::uint32_t> right);

}  // namespace zel_codegen::graph
