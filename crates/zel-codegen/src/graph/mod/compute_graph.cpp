#include "zel_codegen/graph/compute_graph.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "graph/mod/identifier_supply.hpp"
#include "graph/mod/operand_shapes.hpp"
#include "graph/op/op_kind.hpp"

namespace zel_codegen::graph {
namespace {

// Only the empty name is refused: a name of blanks is a name. The graph copies the name only once
// it is accepted.
Expected<void, GraphError> nonempty(std::string_view name) {
    if (name.empty()) {
        return unexpected(EmptyName{});
    }
    return {};
}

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
        input_names_ = std::move(other.input_names_);
        sequences_ = std::move(other.sequences_);
        operations_ = std::move(other.operations_);
        outputs_ = std::move(other.outputs_);
        is_output_ = std::move(other.is_output_);
        shapes_ = std::move(other.shapes_);
    }
    return *this;
}

// The steps that may fail (interning the shape, keeping the name) come before the two appends
// that cannot, so a failed append leaves no input without its value, or value without its input.
[[gnu::always_inline]] inline ValueId ComputeGraph::append_input(std::string_view name,
                                                                 GraphInputKind kind,
                                                                 TensorShape&& shape) {
    require_identifiers(shapes_.size(), 1, identifier_capacity, "value");
    const ValueId value = value_numbered(shapes_.size());
    shapes_.make_room(1);
    inputs_.make_room(1);
    const std::uint32_t shape_number = shapes_.intern(std::move(shape));
    const std::size_t name_offset = input_names_.size();
    input_names_.append(name);
    inputs_.push_back(detail::InputRecord{name_offset, name.size(), value, kind});
    shapes_.append(shape_number);
    return value;
}

// Requires every operand to be a value of this graph, as the caller has established. The result
// shapes are interned first; storing the operation is then the only step that can fail, and it
// leaves the graph as it was when it does.
ResultList ComputeGraph::append_operation(op::OpKind::Repeat&& kind,
                                          std::span<const ValueId> operands,
                                          std::span<TensorShape> shapes) {
    require_identifiers(shapes_.size(), shapes.size(), identifier_capacity, "value");
    for (const ValueId operand : operands) {
        if (operand.number() >= shapes_.size()) [[unlikely]] {
            throw std::logic_error("inputs were validated");
        }
    }
    const ValueId first = value_numbered(shapes_.size());
    ResultList results;
    results.reserve(shapes.size());
    SmallVector<std::uint32_t, 1> shape_numbers;
    shape_numbers.reserve(shapes.size());
    shapes_.make_room(shapes.size());
    for (std::size_t index = 0; index < shapes.size(); ++index) {
        results.push_back(value_numbered(first.number() + index));
        shape_numbers.push_back(shapes_.intern(std::move(shapes[index])));
    }
    operations_.append(std::move(kind), operands, first, shapes.size());
    for (const std::uint32_t shape : shape_numbers) {
        shapes_.append(shape);
    }
    return results;
}

// Inlined into host_input and parameter, whose only work it is: a call between would cost as
// much as the check.
[[gnu::always_inline]] inline Expected<ValueId, GraphError> ComputeGraph::input(
    std::string_view name, GraphInputKind kind, TensorShape&& shape) {
    if (auto named = nonempty(name); !named) {
        return unexpected(std::move(named).error());
    }
    return append_input(name, kind, std::move(shape));
}

Expected<ValueId, GraphError> ComputeGraph::host_input(std::string_view name, TensorShape shape) {
    return input(name, GraphInputKind::Host, std::move(shape));
}

Expected<ValueId, GraphError> ComputeGraph::parameter(std::string_view name, TensorShape shape) {
    return input(name, GraphInputKind::Parameter, std::move(shape));
}

Expected<ValueSequenceId, GraphError> ComputeGraph::value_sequence(std::string_view name,
                                                                   std::vector<ValueId> values) {
    if (auto named = nonempty(name); !named) {
        return unexpected(std::move(named).error());
    }
    OperandShapes shapes;
    if (auto known = collect_operand_shapes(*this, values, shapes); !known) {
        return unexpected(std::move(known).error());
    }
    for (std::size_t entry = 1; entry < shapes.size(); ++entry) {
        if (*shapes[entry] != *shapes[0]) {
            return unexpected(SequenceShape{entry});
        }
    }
    require_identifiers(sequences_.size(), 1, identifier_capacity, "sequence");

    const ValueSequenceId id =
        detail::make_id<ValueSequenceId>(static_cast<std::uint32_t>(sequences_.size()));
    sequences_.push_back(ValueSequence{id, std::string(name), std::move(values)});
    return id;
}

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
