#include "zel_codegen/graph/compute_graph.hpp"

#include <stdexcept>
#include <utility>

#include "graph/mod/identifier_supply.hpp"
#include "graph/mod/operand_shapes.hpp"

namespace zel_codegen::graph {
namespace {

ValueId value_numbered(std::size_t number) {
    return detail::make_id<ValueId>(static_cast<std::uint32_t>(number));
}

}  // namespace

ComputeGraph& ComputeGraph::operator=(const ComputeGraph& other) {
    ComputeGraph copy(other);
    return *this = std::move(copy);
}

// Member by member, but not onto itself: a std::vector moved onto itself ends up empty.
ComputeGraph& ComputeGraph::operator=(ComputeGraph&& other) noexcept {
    if (this != &other) {
        inputs_ = std::move(other.inputs_);
        sequences_ = std::move(other.sequences_);
        operations_ = std::move(other.operations_);
        outputs_ = std::move(other.outputs_);
        is_output_ = std::move(other.is_output_);
        shapes_ = std::move(other.shapes_);
        identifier_capacity_ = other.identifier_capacity_;
    }
    return *this;
}

// The value set and the shape map are one table here, so knowing an operand and finding its shape
// are one check: the first operand without a shape, in operand order, is unknown.
Expected<op::ResultShapes, GraphError> ComputeGraph::result_shapes(
    const op::OpKind& kind, std::span<const ValueId> operands) const {
    OperandShapes shapes;
    if (auto known = collect_operand_shapes(*this, operands, shapes); !known) {
        return unexpected(std::move(known).error());
    }
    return kind.result_shapes(shapes);
}

ValueId ComputeGraph::append_input(std::string_view name, GraphInputKind kind,
                                   TensorShape&& shape) {
    require_identifiers(shapes_.size(), 1, identifier_capacity_, "value");
    const ValueId value = value_numbered(shapes_.size());
    TensorShape recorded = shape;
    shapes_.make_room(1);
    // Copying the name is the last thing that can fail, and a failed append leaves the list as it
    // was.
    inputs_.emplace_back_from([&] {
        return GraphInput{std::string(name), kind, value, std::move(shape)};
    });
    shapes_.push_back(std::move(recorded));
    return value;
}

// Requires every operand to be a value of this graph, as result_shapes has established.
const Operation& ComputeGraph::append_operation(op::OpKind&& kind,
                                                std::span<const ValueId> operands,
                                                std::span<TensorShape> shapes) {
    require_identifiers(operations_.size(), 1, identifier_capacity_, "operation");
    require_identifiers(shapes_.size(), shapes.size(), identifier_capacity_, "value");
    for (const ValueId operand : operands) {
        if (operand.number() >= shapes_.size()) [[unlikely]] {
            throw std::logic_error("inputs were validated");
        }
    }
    const OperationId id =
        detail::make_id<OperationId>(static_cast<std::uint32_t>(operations_.size()));
    ResultList results;
    results.reserve(shapes.size());
    for (std::size_t index = 0; index < shapes.size(); ++index) {
        results.push_back(value_numbered(shapes_.size() + index));
    }
    OperandList inputs(operands.begin(), operands.end());
    shapes_.make_room(shapes.size());
    operations_.make_room(1);

    // Nothing below can fail: the graph changes only once every check has passed.
    for (TensorShape& shape : shapes) {
        shapes_.push_back(std::move(shape));
    }
    return operations_.emplace_back(id, std::move(inputs), std::move(results), std::move(kind));
}

}  // namespace zel_codegen::graph
