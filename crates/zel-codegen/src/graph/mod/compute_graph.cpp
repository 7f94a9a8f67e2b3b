#include "zel_codegen/graph/compute_graph.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "graph/mod/identifier_supply.hpp"
#include "graph/mod/operand_shapes.hpp"

namespace zel_codegen::graph {
namespace {

// Grows `items` ahead of an append, geometrically as push_back would, so that the appends that
// follow cannot fail half way.
template <class T>
void make_room(std::vector<T>& items, std::size_t extra) {
    const std::size_t needed = items.size() + extra;
    if (needed > items.capacity()) {
        items.reserve(std::max(needed, 2 * items.capacity()));
    }
}

ValueId value_numbered(std::size_t number) {
    return detail::make_id<ValueId>(static_cast<std::uint32_t>(number));
}

}  // namespace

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
    GraphInput entry{std::string(name), kind, value, std::move(shape)};
    shapes_.make_room(1);
    make_room(inputs_, 1);

    // Nothing below can fail: every move here is noexcept and the room is made.
    shapes_.push_back(std::move(recorded));
    inputs_.push_back(std::move(entry));
    return value;
}

// Requires every operand to be a value of this graph, as result_shapes has established.
ResultList ComputeGraph::append_operation(op::OpKind&& kind, std::span<const ValueId> operands,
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
    make_room(operations_, 1);

    // Nothing below can fail: the graph changes only once every check has passed.
    for (TensorShape& shape : shapes) {
        shapes_.push_back(std::move(shape));
    }
    operations_.emplace_back(id, std::move(inputs), results, std::move(kind));
    return results;
}

}  // namespace zel_codegen::graph
