/*
 * Builds one-result operations on either scope, ComputeGraph or RepeatBody. Each public method
 * wraps its options in an op kind and its operands, in argument order, in a fixed-size array, then
 * calls single_result through scope(). single_result looks up every operand's recorded shape, has
 * the kind's rule derive the result shape, and only then calls append_operation, returning the new
 * value's id. An unknown operand or a refused shape returns before append_operation is called. The
 * methods without options pass default-built options to their _with_options forms, so both paths
 * share one rule check.
 */
#include "zel_codegen/graph/operation_builder.hpp"

#include <array>
#include <span>
#include <utility>

#include "graph/mod/operand_shapes.hpp"
#include "graph/mod/scope_appends.hpp"
#include "graph/op/op_kind.hpp"
#include "graph/op/rules.hpp"
#include "zel_codegen/graph/compute_graph.hpp"
#include "zel_codegen/graph/repeat_body.hpp"

namespace zel_codegen::graph {

// A kind of one result asks its rule for that shape alone, so no list of shapes is built.
template <class Scope>
template <class Kind, std::size_t Operands>
[[gnu::always_inline]] inline Expected<ValueId, GraphError> OperationBuilder<Scope>::single_result(
    Kind&& kind, const std::array<ValueId, Operands>& operands) {
    // One slot per operand, filled by position; on a failed lookup the function returns before any
    // slot is read.
    std::array<const TensorShape*, Operands> inputs;
    if (auto known = visit_operand_shapes(
            scope(), operands,
            [&](std::size_t position, const TensorShape& shape) { inputs[position] = &shape; });
        !known) {
        // The first operand with no recorded shape ends the build as UnknownValue before any rule
        // runs.
        return unexpected(std::move(known).error());
    }
    // The rule object holds the operand shapes in argument order and is applied to the kind: for
    // gemm, inputs[0] is the left shape and inputs[1] the right one.
    auto shape = op::RuleOfKind{inputs}(kind);
    // A shape refused by the rule is passed on as its own error, and the scope is left untouched.
    if (!shape) {
        return unexpected(std::move(shape).error());
    }
    // The kind and its derived shape move into the scope, which gives the result its id.
    return scope().append_operation(std::forward<Kind>(kind), operands, std::move(*shape));
}

// Every single-result operation names its kind and passes its operands in argument order.

template <class Scope>
Expected<ValueId, GraphError> OperationBuilder<Scope>::gelu(ValueId input) {
    // A unary kind: the array holds one operand, so the rule sees exactly one shape.
    return scope().single_result(op::OpKind::Gelu{}, std::array{input});
}

template <class Scope>
Expected<ValueId, GraphError> OperationBuilder<Scope>::relu(ValueId input) {
    return scope().single_result(op::OpKind::Relu{}, std::array{input});
}

template <class Scope>
Expected<ValueId, GraphError> OperationBuilder<Scope>::add(ValueId left, ValueId right) {
    // Default-constructed AddOptions, so a plain add is checked by the same rule as one with
    // options.
    return add_with_options(left, right, AddOptions{});
}

template <class Scope>
Expected<ValueId, GraphError> OperationBuilder<Scope>::add_with_options(ValueId left, ValueId right,
                                                                        AddOptions options) {
    return scope().single_result(op::OpKind::Add{options}, std::array{left, right});
}

template <class Scope>
Expected<ValueId, GraphError> OperationBuilder<Scope>::view(ValueId input, TensorShape shape) {
    // The target shape moves into the view's options; whether the input may take that shape is
    // left to the rule.
    return scope().single_result(op::OpKind::View{ViewOptions{std::move(shape)}},
                                 std::array{input});
}

template <class Scope>
Expected<ValueId, GraphError> OperationBuilder<Scope>::gemm(ValueId left, ValueId right) {
    return gemm_with_options(left, right, GemmOptions{});
}

template <class Scope>
Expected<ValueId, GraphError> OperationBuilder<Scope>::gemm_with_options(ValueId left,
                                                                         ValueId right,
                                                                         GemmOptions options) {
    return scope().single_result(op::OpKind::Gemm{options}, std::array{left, right});
}

template <class Scope>
Expected<ValueId, GraphError> OperationBuilder<Scope>::flash_attention(ValueId query, ValueId key,
                                                                       ValueId value) {
    return flash_attention_with_options(query, key, value, AttentionOptions{});
}

template <class Scope>
Expected<ValueId, GraphError> OperationBuilder<Scope>::flash_attention_with_options(
    ValueId query, ValueId key, ValueId value, AttentionOptions options) {
    // Query, key and value reach the rule in that order, as inputs 0, 1 and 2.
    return scope().single_result(op::OpKind::FlashAttention{options},
                                 std::array{query, key, value});
}

template <class Scope>
Expected<ValueId, GraphError> OperationBuilder<Scope>::transpose(ValueId input,
                                                                 Permutation permutation) {
    // The permutation moves into the kind, so the caller's copy is not reused.
    return scope().single_result(op::OpKind::Transpose{TransposeOptions{std::move(permutation)}},
                                 std::array{input});
}

template <class Scope>
Expected<ValueId, GraphError> OperationBuilder<Scope>::layer_norm(ValueId x, ValueId scale,
                                                                  ValueId bias) {
    return layer_norm_with_options(x, scale, bias, LayerNormOptions{});
}

template <class Scope>
Expected<ValueId, GraphError> OperationBuilder<Scope>::layer_norm_with_options(
    ValueId x, ValueId scale, ValueId bias, LayerNormOptions options) {
    // Operands reach the rule as x, scale, bias: positions 0, 1 and 2.
    return scope().single_result(op::OpKind::LayerNorm{options}, std::array{x, scale, bias});
}

// The two scopes; repeat() is instantiated beside its definition.
template class OperationBuilder<ComputeGraph>;
// The member definitions live only in this file, so these two explicit instantiations are the
// scopes that can link against them.
template class OperationBuilder<RepeatBody>;

}  // namespace zel_codegen::graph
