#include <algorithm>
#include <cstdint>
#include <vector>

#include "graph/mod/invalid_shape.hpp"
#include "graph/op/rule_inputs.hpp"
#include "graph/op/rules.hpp"

namespace zel_codegen::graph::op {

// [e0, e1, ..., en] -> [e(p0), e(p1), ..., e(pn)]: axis i of the result is axis p[i] of the input,
// for a permutation p of the input's axes, which must name each of them exactly once.
Expected<TensorShape, GraphError> transpose_shape(RuleInputs inputs,
                                                  const TransposeOptions& options) {
    if (auto arity = exact_arity(inputs, 1); !arity) {
        return unexpected(std::move(arity).error());
    }
    const Extents& input = inputs[0]->extents;
    const Permutation& permutation = options.permutation;
    if (permutation.size() != input.size()) {
        return invalid_shape("transpose permutation length differs from the input rank");
    }

    // Every axis in range first, so that the pass after it can mark the axes it meets.
    if (std::ranges::any_of(permutation,
                            [&input](std::uint32_t axis) { return axis >= input.size(); })) {
        return invalid_shape("transpose permutation names an axis out of range");
    }

    // As many axes as the rank, each in range and none twice: each axis once.
    std::vector<bool> named(input.size());
    TensorShape result;
    result.extents.reserve(input.size());
    for (const std::uint32_t axis : permutation) {
        if (named[axis]) {
            return invalid_shape("transpose permutation names an axis twice");
        }
        named[axis] = true;
        result.extents.push_back(input[axis]);
    }
    return result;
}

}  // namespace zel_codegen::graph::op
