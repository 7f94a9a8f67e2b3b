#include <algorithm>

#include "graph/mod/element_count.hpp"
#include "graph/mod/invalid_shape.hpp"
#include "graph/op/rule_inputs.hpp"
#include "graph/op/rules.hpp"

namespace zel_codegen::graph::op {

// The same elements under the target's extents. Input and target ranks are unrelated; the element
// counts must be equal (exactly, even beyond 64 bits) and no target extent may be 0.
Expected<TensorShape, GraphError> view_shape(RuleInputs inputs, const ViewOptions& options) {
    if (auto arity = exact_arity(inputs, 1); !arity) {
        return unexpected(std::move(arity).error());
    }
    const TensorShape& target = options.shape;
    if (!same_element_count(*inputs[0], target)) {
        return invalid_shape("view must preserve element count");
    }
    if (std::ranges::find(target.extents, 0u) != target.extents.end()) {
        return invalid_shape("view dimensions must be nonzero");
    }
    return target;
}

}  // namespace zel_codegen::graph::op
