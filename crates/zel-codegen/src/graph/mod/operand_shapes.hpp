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

// Collects the recorded shape of every operand, in operand order, read from `scope` (anything with
// value_shape) into `shapes`; the first operand without one is UnknownValue. Always inlined: on
// every append, the call and its returned error slot cost more than the lookups themselves.
template <class Scope>
[[gnu::always_inline]] inline Expected<void, GraphError> collect_operand_shapes(
    const Scope& scope, std::span<const ValueId> operands, OperandShapes& shapes) {
    shapes.reserve(operands.size());
    for (const ValueId operand : operands) {
        const OptionalShapeRef shape = scope.value_shape(operand);
        if (!shape) {
            return unexpected(UnknownValue{operand});
        }
        shapes.push_back(&*shape);
    }
    return {};
}

}  // namespace zel_codegen::graph
