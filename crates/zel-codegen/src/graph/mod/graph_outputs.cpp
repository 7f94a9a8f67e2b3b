#include <cstdint>

#include "zel_codegen/graph/compute_graph.hpp"

namespace zel_codegen::graph {

Expected<void, GraphError> ComputeGraph::mark_output(ValueId value) {
    if (!value_shape(value)) {
        return unexpected(UnknownValue{value});
    }
    const std::uint32_t number = value.number();
    if (number < is_output_.size() && is_output_[number]) {
        return {};
    }
    // Either step may throw and leave no trace: the table only grows, and the value is marked
    // once it is listed.
    if (number >= is_output_.size()) {
        is_output_.resize(shapes_.size());
    }
    outputs_.push_back(value);
    is_output_[number] = true;
    return {};
}

}  // namespace zel_codegen::graph
