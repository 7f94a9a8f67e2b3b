// A GEMM rule that takes the result's rows from the left operand's second-to-last axis even when
// that operand is transposed.

#include "graph/op/rules.hpp"

namespace zel_codegen::graph::op {

Expected<TensorShape, GraphError> correct_gemm_shape(RuleInputs inputs, GemmOptions options);

Expected<TensorShape, GraphError> gemm_shape(RuleInputs inputs, GemmOptions options) {
    Expected<TensorShape, GraphError> result = correct_gemm_shape(inputs, options);
    if (result && options.transpose_left) {
        const Extents& left = inputs[0]->extents;
        result->extents[result->extents.size() - 2] = left[left.size() - 2];
    }
    return result;
}

}  // namespace zel_codegen::graph::op
