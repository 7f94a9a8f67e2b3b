#include <string>
#include <utility>

#include "graph/mod/nonempty.hpp"
#include "graph/mod/operand_shapes.hpp"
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

// A kind of one result asks its rule for that shape alone, so no list of shapes is built. Every
// kind the builders name has one result; a Repeat kind is refused by its rule here.
Expected<ValueId, GraphError> ComputeGraph::single_result(op::OpKind&& kind,
                                                          std::span<const ValueId> operands) {
    OperandShapes inputs;
    if (auto known = collect_operand_shapes(*this, operands, inputs); !known) {
        return unexpected(std::move(known).error());
    }
    auto shape = kind.result_shape(inputs);
    if (!shape) {
        return unexpected(std::move(shape).error());
    }
    return append_operation(std::move(kind), operands, std::span(&*shape, 1))[0];
}

}  // namespace zel_codegen::graph
