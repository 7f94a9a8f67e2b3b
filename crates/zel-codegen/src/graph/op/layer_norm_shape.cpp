#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>

#include "graph/mod/invalid_shape.hpp"
#include "graph/op/finite_positive.hpp"
#include "graph/op/rule_inputs.hpp"
#include "graph/op/rules.hpp"

namespace zel_codegen::graph::op {

// x [..., n1, ..., nk], scale [n1, ..., nk], bias [n1, ..., nk] -> x's shape. The normalized axes
// n1 .. nk are x's from the options' axis to its last; a negative axis counts from the end, -1
// being the last axis. At least one axis is normalized, so x has rank 1 or more.
Expected<TensorShape, GraphError> layer_norm_shape(RuleInputs inputs, LayerNormOptions options) {
    if (auto arity = exact_arity(inputs, 3); !arity) {
        return unexpected(std::move(arity).error());
    }
    if (!finite_and_positive(std::bit_cast<std::uint32_t>(options.epsilon))) {
        return invalid_shape("LayerNorm epsilon must be finite and positive");
    }

    // The axis from the front, in [0, rank).
    const Extents& x = inputs[0]->extents;
    const auto rank = static_cast<std::int64_t>(x.size());
    const std::int64_t axis = options.axis < 0 ? options.axis + rank : options.axis;
    if (axis < 0 || axis >= rank) {
        return invalid_shape("LayerNorm axis is out of range");
    }

    // Scale and bias have exactly the normalized extents: no broadcasting.
    const std::span normalized(x.data() + axis, x.size() - static_cast<std::size_t>(axis));
    if (!std::ranges::equal(inputs[1]->extents, normalized)) {
        return invalid_shape("LayerNorm scale must have the normalized extents");
    }
    if (!std::ranges::equal(inputs[2]->extents, normalized)) {
        return invalid_shape("LayerNorm bias must have the normalized extents");
    }
    return *inputs[0];
}

}  // namespace zel_codegen::graph::op
