#include <algorithm>

#include "zel_codegen/graph/compute_graph.hpp"

namespace zel_codegen::graph {

Expected<void, GraphError> ComputeGraph::mark_output(ValueId value) {
    if (!value_shape(value)) {
        return unexpected(UnknownValue{value});
    }
    if (std::find(outputs_.begin(), outputs_.end(), value) == outputs_.end()) {
        outputs_.push_back(value);
    }
    return {};
}

}  // namespace zel_codegen::graph
