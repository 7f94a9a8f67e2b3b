// A GEMM rule that takes the result's rows from the left operand's second-to-last axis even when
// that operand is transposed. It refuses nothing: the self-check gives it valid operands only.

#include <span>

#include "graph/mod/broadcast_into.hpp"
#include "graph/op/rules.hpp"

namespace zel_codegen::graph::op {

Expected<TensorShape, GraphError> gemm_shape(RuleInputs inputs, GemmOptions options) {
    const Extents& left = inputs[0]->extents;
    const Extents& right = inputs[1]->extents;
    TensorShape result;
    if (auto batch = broadcast_into(result.extents, std::span(left.data(), left.size() - 2),
                                    std::span(right.data(), right.size() - 2));
        !batch) {
        return unexpected(std::move(batch).error());
    }
    result.extents.push_back(left[left.size() - 2]);
    result.extents.push_back(right[right.size() - (options.transpose_right ? 2 : 1)]);
    return result;
}

}  // namespace zel_codegen::graph::op
