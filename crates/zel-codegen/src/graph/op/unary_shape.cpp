/*
 * Shape rule for one-operand operations: once exactly one input is confirmed, the result takes
 * that input's shape unchanged.
 */
#include "graph/op/rule_inputs.hpp"
#include "graph/op/rules.hpp"

namespace zel_codegen::graph::op {

Expected<TensorShape, GraphError> unary_shape(RuleInputs inputs) {
    if (auto arity = exact_arity(inputs, 1); !arity) {
        return unexpected(std::move(arity).error());
    }
    return *inputs[0];
}

}  // namespace zel_codegen::graph::op
