/*
 * Builds the body region of a repeat. The constructor gives the arguments ids from 0 and records
 * their shapes, ordered as carried, then invariant, then iterated; the three spans expose those
 * slices. Value ids continue from the count of recorded shapes, so results are numbered after the
 * arguments. append_operation stores a nested repeat, with its result shapes taken back if storing
 * fails. finish checks the yields against the carried arguments, and because it is
 * rvalue-qualified it moves the region out, leaving the body used up.
 */
#include "zel_codegen/graph/repeat_body.hpp"

#include <cstdint>
#include <iterator>
#include <utility>

#include "graph/mod/identifier_supply.hpp"
#include "graph/mod/operand_shapes.hpp"
#include "graph/mod/recorded_shapes.hpp"
#include "graph/op/op_kind.hpp"

namespace zel_codegen::graph {
namespace {

ValueId value_numbered(std::size_t number) {
    return detail::make_id<ValueId>(static_cast<std::uint32_t>(number));
}

}  // namespace

RepeatBody::RepeatBody(const ComputeGraph& graph, std::span<const TensorShape> argument_shapes,
                       std::size_t carried, std::size_t invariant, std::size_t depth)
    : graph_(&graph), carried_(carried), invariant_(invariant), depth_(depth) {
    // Argument i gets id i, because arguments are numbered before any operation.
    region_.arguments.reserve(argument_shapes.size());
    for (const TensorShape& shape : argument_shapes) {
        const ValueId argument = value_numbered(region_.arguments.size());
        region_.arguments.push_back(argument);
        // Ids only grow, so each shape is inserted at the end of the map.
        region_.value_shapes.emplace_hint(region_.value_shapes.end(), argument, shape);
    }
}

std::span<const ValueId> RepeatBody::carried() const noexcept {
    // With 5 arguments, 2 carried and 1 invariant: carried is ids 0 and 1, invariant is id 2,
    // iterated is ids 3 and 4.
    return std::span(region_.arguments).first(carried_);
}

std::span<const ValueId> RepeatBody::invariant() const noexcept {
    return std::span(region_.arguments).subspan(carried_, invariant_);
}

std::span<const ValueId> RepeatBody::iterated() const noexcept {
    return std::span(region_.arguments).subspan(carried_ + invariant_);
}

OptionalShapeRef RepeatBody::value_shape(ValueId value) const noexcept {
    const auto found = region_.value_shapes.find(value);
    if (found == region_.value_shapes.end()) {
        return {};
    }
    return OptionalShapeRef(found->second);
}

// Requires every operand to be a value of the body, as the callers have established. The result
// shapes are recorded first and taken back if storing the operation fails.
ResultList RepeatBody::append_operation(op::OpKind::Repeat&& kind,
                                        std::span<const ValueId> operands,
                                        std::span<TensorShape> shapes) {
    // The next id is the count of recorded shapes: every value so far has one entry, numbered from
    // 0 with no gaps.
    const std::size_t next_value = region_.value_shapes.size();
    // Refused before anything changes when the new ids would pass the capacity.
    require_identifiers(next_value, shapes.size(), identifier_capacity, "value");
    ResultList results;
    results.reserve(shapes.size());
    for (std::size_t index = 0; index < shapes.size(); ++index) {
        results.push_back(value_numbered(next_value + index));
    }
    // If storing the operation throws, the guard's destructor erases every shape from next_value
    // on, restoring the map.
    RecordedShapes recorded(region_.value_shapes, value_numbered(next_value));
    for (std::size_t index = 0; index < shapes.size(); ++index) {
        recorded.add(results[index], std::move(shapes[index]));
    }
    // The table rebuilds the same consecutive ids from the first result and the count.
    region_.operations.append(std::move(kind), operands, value_numbered(next_value), shapes.size());
    // Reached only once the append has succeeded, so the shapes stay.
    recorded.keep();
    return results;
}

Expected<Region, GraphError> RepeatBody::finish(std::span<const ValueId> yields) && {
    // One yield per carried argument: 2 carried with 3 yields gives YieldArity{2, 3}.
    if (yields.size() != carried_) {
        return unexpected(YieldArity{carried_, yields.size()});
    }
    OperandShapes shapes;
    if (auto known = collect_operand_shapes(*this, yields, shapes); !known) {
        return unexpected(std::move(known).error());
    }
    for (std::size_t index = 0; index < yields.size(); ++index) {
        // Yield i must keep the shape of carried argument i, so each iteration starts from the
        // same shapes. Every argument's shape was recorded by the constructor, so the lookup finds
        // it.
        if (*shapes[index] != *value_shape(region_.arguments[index])) {
            return unexpected(YieldShape{index});
        }
    }
    region_.yields.assign(yields.begin(), yields.end());
    // The region moves out, and the body is not meant to be used after this.
    return std::move(region_);
}

}  // namespace zel_codegen::graph
