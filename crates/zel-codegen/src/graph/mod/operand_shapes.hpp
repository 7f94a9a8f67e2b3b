#pragma once

#include <span>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/graph_error.hpp"
#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/optional_shape_ref.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"
#include "zel_codegen/small_vector.hpp"

namespace zel_codegen::graph {

using OperandShapes = SmallVector<const TensorShape*, 3>;

// Hands `record` the position and recorded shape of every operand, in operand order, read from
// `scope` (anything with value_shape); the first operand without one is UnknownValue. Always
// inlined: on every append, the call and its returned error slot cost more than the lookups
// themselves.
template <class Scope, class Record>
[[gnu::always_inline]] inline Expected<void, GraphError> visit_operand_shapes(
    const Scope& scope, std::span<const ValueId> operands, Record&& record) {
    for (std::size_t position = 0; position < operands.size(); ++position) {
        const OptionalShapeRef shape = scope.value_shape(operands[position]);
        if (!shape) {
            return unexpected(UnknownValue{operands[position]});
        }
        record(position, *shape);
    }
    return {};
}

// Collects the recorded shape of every operand, in operand order, into `shapes`.
template <class Scope>
[[gnu::always_inline]] inline Expected<void, GraphError> collect_operand_shapes(
    const Scope& scope, std::span<const ValueId> operands, OperandShapes& shapes) {
    shapes.reserve(operands.size());
    return visit_operand_shapes(
        scope, operands, [&](std::size_t, const TensorShape& shape) { shapes.push_back(&shape); });
}

}  // namespace zel_codegen::graph
