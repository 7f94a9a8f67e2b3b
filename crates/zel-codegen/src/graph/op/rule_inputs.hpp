#pragma once

#include <cstddef>

#include "graph/op/op_kind.hpp"
#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/graph_error.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph::op {

// The refusal of every rule given the wrong number of inputs: "wrong input arity".
Unexpected<GraphError> wrong_arity();

// The input at `index`, or "wrong input arity" when there are not that many inputs.
inline Expected<const TensorShape*, GraphError> input(RuleInputs inputs, std::size_t index) {
    if (index >= inputs.size()) [[unlikely]] {
        return wrong_arity();
    }
    return inputs[index];
}

// Nothing when there are exactly `count` inputs, else "wrong input arity". A rule that checks its
// arity first can index its inputs directly.
inline Expected<void, GraphError> exact_arity(RuleInputs inputs, std::size_t count) {
    if (inputs.size() != count) [[unlikely]] {
        return wrong_arity();
    }
    return {};
}

}  // namespace zel_codegen::graph::op
