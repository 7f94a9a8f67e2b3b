// A view rule that accepts every target, whatever its element count.

#include "graph/op/rules.hpp"

namespace zel_codegen::graph::op {

Expected<TensorShape, GraphError> view_shape(RuleInputs, const ViewOptions& options) {
    return options.shape;
}

}  // namespace zel_codegen::graph::op
