#include "graph/op/rule_inputs.hpp"

#include "graph/mod/invalid_shape.hpp"

namespace zel_codegen::graph::op {

// Out of line, so that the arity checks inline into the rules without the text of their refusal.
Unexpected<GraphError> wrong_arity() {
    return invalid_shape("wrong input arity");
}

}  // namespace zel_codegen::graph::op
