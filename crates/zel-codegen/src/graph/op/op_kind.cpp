/*
 * Holds add's shape rule, the single-result rule's refusal of Repeat, and OpKind's out-of-line
 * members. Those members are the Repeat payload's deleter and deep copy, and result_shape, which
 * visits the kind variant with RuleOfKind; result_shapes wraps that as a one-element list.
 */
#include "graph/op/op_kind.hpp"

#include <utility>
#include <variant>

#include "graph/mod/invalid_shape.hpp"
#include "graph/op/rule_inputs.hpp"
#include "graph/op/rules.hpp"
#include "zel_codegen/graph/broadcast.hpp"
#include "zel_codegen/graph/repeat.hpp"

namespace zel_codegen::graph::op {

// Element-wise addition: the broadcast of the first two inputs. Further inputs are ignored.
Expected<TensorShape, GraphError> add_shape(RuleInputs inputs) {
    // Fewer than two inputs give wrong input arity.
    auto left = input(inputs, 0);
    if (!left) {
        return unexpected(std::move(left).error());
    }
    auto right = input(inputs, 1);
    if (!right) {
        return unexpected(std::move(right).error());
    }
    // Broadcasting's own error is passed on unchanged.
    auto extents = broadcast((*left)->extents, (*right)->extents);
    if (!extents) {
        return unexpected(std::move(extents).error());
    }
    return TensorShape(std::move(*extents));
}

Expected<TensorShape, GraphError> RuleOfKind::operator()(const OpKind::Repeat&) const {
    // A repeat's result shapes come from its carried values, which the repeat builder supplies
    // directly, so this per-kind rule refuses.
    return invalid_shape("repeat result shapes are defined by carried values");
}

}  // namespace zel_codegen::graph::op

namespace zel_codegen::graph::detail {

void RepeatDeleter::operator()(graph::Repeat* repeat) const noexcept {
    delete repeat;
}

// The copy allocates a new payload holding a copy of the other's Repeat; a null payload stays
// null.
OpKind::Repeat::Repeat(const Repeat& other)
    : payload(other.payload ? new graph::Repeat(*other.payload) : nullptr) {}

OpKind::Repeat& OpKind::Repeat::operator=(const Repeat& other) {
    // Copying before replacing means that if the copy throws, *this keeps its old payload.
    Repeat copy(other);
    payload = std::move(copy.payload);
    return *this;
}

Expected<TensorShape, GraphError> OpKind::result_shape(RuleInputs inputs) const {
    return std::visit(op::RuleOfKind{inputs}, variant_);
}

Expected<ResultShapes, GraphError> OpKind::result_shapes(RuleInputs inputs) const {
    // The single rule's error passes through; on success the one shape becomes a one-element list.
    auto shape = result_shape(inputs);
    if (!shape) {
        return unexpected(std::move(shape).error());
    }
    ResultShapes shapes;
    shapes.push_back(std::move(*shape));
    return shapes;
}

}  // namespace zel_codegen::graph::detail
