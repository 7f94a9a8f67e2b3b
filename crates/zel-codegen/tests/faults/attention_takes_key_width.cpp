// An attention rule that ends its result with the key's width instead of the value's.

#include "graph/op/rules.hpp"

namespace zel_codegen::graph::op {

Expected<TensorShape, GraphError> correct_attention_shape(RuleInputs inputs,
                                                          AttentionOptions options);

Expected<TensorShape, GraphError> attention_shape(RuleInputs inputs, AttentionOptions options) {
    Expected<TensorShape, GraphError> result = correct_attention_shape(inputs, options);
    if (result) {
        result->extents.back() = inputs[1]->extents.back();
    }
    return result;
}

}  // namespace zel_codegen::graph::op
