#pragma once

#include <cstddef>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/detail/op_kind.hpp"
#include "zel_codegen/graph/graph_error.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph::op {

// The input at `index`, or "wrong input arity" when there are not that many inputs.
Expected<const TensorShape*, GraphError> input(RuleInputs inputs, std::size_t index);

// Nothing when there are exactly `count` inputs, else "wrong input arity". A rule that checks its
// arity first can index its inputs directly.
Expected<void, GraphError> exact_arity(RuleInputs inputs, std::size_t count);

}  // namespace zel_codegen::graph::op
