#include <stdexcept>
#include <string>
#include <utility>

#include "graph/mod/nonempty.hpp"
#include "zel_codegen/graph/compute_graph.hpp"

namespace zel_codegen::graph {

Expected<ValueId, GraphError> ComputeGraph::host_input(std::string_view name, TensorShape shape) {
    return input(name, GraphInputKind::Host, std::move(shape));
}

Expected<ValueId, GraphError> ComputeGraph::parameter(std::string_view name, TensorShape shape) {
    return input(name, GraphInputKind::Parameter, std::move(shape));
}

Expected<ValueId, GraphError> ComputeGraph::input(std::string_view name, GraphInputKind kind,
                                                  TensorShape shape) {
    if (auto named = nonempty(name); !named) {
        return unexpected(std::move(named).error());
    }
    return append_input(name, kind, std::move(shape));
}

// The result count is checked before the append, so that even this fault changes nothing.
Expected<ValueId, GraphError> ComputeGraph::single_result(op::OpKind&& kind,
                                                          std::span<const ValueId> operands) {
    auto shapes = result_shapes(kind, operands);
    if (!shapes) {
        return unexpected(std::move(shapes).error());
    }
    if (shapes->size() != 1) [[unlikely]] {
        throw std::logic_error("one result was requested");
    }
    return append_operation(std::move(kind), operands, std::move(*shapes))[0];
}

}  // namespace zel_codegen::graph
