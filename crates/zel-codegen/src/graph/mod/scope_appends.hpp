#pragma once

// The append of an operation of one result, for each scope. It is defined here, where the
// builders are, so that it is compiled into each of them.

#include <cstdint>
#include <span>
#include <utility>

#include "graph/mod/identifier_supply.hpp"
#include "graph/mod/recorded_shapes.hpp"
#include "zel_codegen/graph/compute_graph.hpp"
#include "zel_codegen/graph/repeat_body.hpp"

namespace zel_codegen::graph {

// Requires every operand to be a value of this graph, as the builder has just established by
// looking up its shape. The shape is interned first; storing the operation is then the only step
// that can fail, and when it does the graph is as it was.
template <class Kind>
ValueId ComputeGraph::append_operation(Kind&& kind, std::span<const ValueId> operands,
                                       TensorShape&& shape) {
    require_identifiers(shapes_.size(), 1, identifier_capacity, "value");
    const auto result = detail::make_id<ValueId>(static_cast<std::uint32_t>(shapes_.size()));
    shapes_.make_room(1);
    const std::uint32_t shape_number = shapes_.intern(std::move(shape));
    operations_.append(std::forward<Kind>(kind), operands, result);
    shapes_.append(shape_number);
    return result;
}

// Requires every operand to be a value of the body, as the builder has established.
template <class Kind>
ValueId RepeatBody::append_operation(Kind&& kind, std::span<const ValueId> operands,
                                     TensorShape&& shape) {
    const std::size_t next_value = region_.value_shapes.size();
    require_identifiers(next_value, 1, identifier_capacity, "value");
    const auto result = detail::make_id<ValueId>(static_cast<std::uint32_t>(next_value));
    RecordedShapes recorded(region_.value_shapes, result);
    recorded.add(result, std::move(shape));
    region_.operations.append(std::forward<Kind>(kind), operands, result);
    recorded.keep();
    return result;
}

}  // namespace zel_codegen::graph
