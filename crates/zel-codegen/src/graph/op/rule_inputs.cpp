#include "graph/op/rule_inputs.hpp"

#include "graph/mod/invalid_shape.hpp"

namespace zel_codegen::graph::op {

Expected<const TensorShape*, GraphError> input(RuleInputs inputs, std::size_t index) {
    if (index >= inputs.size()) {
        return invalid_shape("wrong input arity");
    }
    return inputs[index];
}

Expected<void, GraphError> exact_arity(RuleInputs inputs, std::size_t count) {
    if (inputs.size() != count) {
        return invalid_shape("wrong input arity");
    }
    return {};
}

}  // namespace zel_codegen::graph::op
