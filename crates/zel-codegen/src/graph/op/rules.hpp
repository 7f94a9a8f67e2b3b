#pragma once

#include "graph/op/op_kind.hpp"
#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/graph_error.hpp"
#include "zel_codegen/graph/options.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

// The shape rules: pure functions from input shapes (and options) to the one result shape, or the
// refusal of the first check that fails.
namespace zel_codegen::graph::op {

// One input; its shape, whatever its rank. The rule of Gelu and Relu.
Expected<TensorShape, GraphError> unary_shape(RuleInputs inputs);

// Batched matrix multiplication of a left by a right operand.
Expected<TensorShape, GraphError> gemm_shape(RuleInputs inputs, GemmOptions options);

// One input seen under the target shape of the options.
Expected<TensorShape, GraphError> view_shape(RuleInputs inputs, const ViewOptions& options);

// Fused attention of a query over a key and a value.
Expected<TensorShape, GraphError> attention_shape(RuleInputs inputs, AttentionOptions options);

// Element-wise addition: the broadcast of the first two inputs.
Expected<TensorShape, GraphError> add_shape(RuleInputs inputs);

// One input with its axes in the order of the options' permutation.
Expected<TensorShape, GraphError> transpose_shape(RuleInputs inputs,
                                                  const TransposeOptions& options);

// An input normalized over its axes from the options' axis on, then scaled and shifted by a scale
// and a bias of those axes' extents.
Expected<TensorShape, GraphError> layer_norm_shape(RuleInputs inputs, LayerNormOptions options);

// The rule of each kind, for a caller that knows the kind as a type; every kind but Repeat has
// exactly one result.
struct RuleOfKind {
    RuleInputs inputs;

    Expected<TensorShape, GraphError> operator()(const OpKind::Gemm& kind) const {
        return gemm_shape(inputs, kind.options);
    }
    Expected<TensorShape, GraphError> operator()(const OpKind::Gelu&) const {
        return unary_shape(inputs);
    }
    Expected<TensorShape, GraphError> operator()(const OpKind::Add&) const {
        return add_shape(inputs);
    }
    Expected<TensorShape, GraphError> operator()(const OpKind::View& kind) const {
        return view_shape(inputs, kind.options);
    }
    Expected<TensorShape, GraphError> operator()(const OpKind::FlashAttention& kind) const {
        return attention_shape(inputs, kind.options);
    }
    Expected<TensorShape, GraphError> operator()(const OpKind::Repeat&) const;
    Expected<TensorShape, GraphError> operator()(const OpKind::Transpose& kind) const {
        return transpose_shape(inputs, kind.options);
    }
    Expected<TensorShape, GraphError> operator()(const OpKind::LayerNorm& kind) const {
        return layer_norm_shape(inputs, kind.options);
    }
    Expected<TensorShape, GraphError> operator()(const OpKind::Relu&) const {
        return unary_shape(inputs);
    }
};

}  // namespace zel_codegen::graph::op
