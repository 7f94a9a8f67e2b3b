/*
 * Creates graph inputs: host_input and parameter differ only in the kind they pass to input, which
 * checks the name before append_input records the shape and name.
 */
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
    // A refused name returns before append_input runs, so the graph is left unchanged.
    if (auto named = nonempty(name); !named) {
        return unexpected(std::move(named).error());
    }
    return append_input(name, kind, std::move(shape));
}

}  // namespace zel_codegen::graph
