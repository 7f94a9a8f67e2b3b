/*
 * Builds a repeat operation inside either a top-level graph or an enclosing repeat body. It first
 * checks the nesting depth and that the repeat has iterations and carried values. It then gathers
 * argument shapes in a fixed order: carried, then invariant, then one member shape per iterated
 * sequence. A fresh RepeatBody with those shapes is handed to the caller's callback, closed with
 * its yields, and appended as one operation whose results take the carried shapes. The graph_of
 * and depth_of overloads let one template serve both scopes.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph/mod/invalid_shape.hpp"
#include "graph/mod/operand_shapes.hpp"
#include "graph/op/op_kind.hpp"
#include "zel_codegen/graph/compute_graph.hpp"
#include "zel_codegen/graph/operation_builder.hpp"
#include "zel_codegen/graph/repeat_body.hpp"

namespace zel_codegen::graph {
namespace {

// A top-level graph is its own graph for sequence lookups.
const ComputeGraph& graph_of(const ComputeGraph& graph) {
    return graph;
}

// A body looks sequences up in the graph it was built over.
const ComputeGraph& graph_of(const RepeatBody& body) {
    return body.graph();
}

// How many bodies enclose the operations of a scope.
std::size_t depth_of(const ComputeGraph&) {
    return 0;
}

std::size_t depth_of(const RepeatBody& body) {
    return body.depth();
}

// The shape of the members that `sequence` hands a body, one per iteration, once it is known and
// holds a member for each of `count` iterations. Its members all have one shape, as the graph
// refuses any other sequence.
Expected<const TensorShape*, GraphError> member_shape(const ComputeGraph& graph,
                                                      ValueSequenceId sequence,
                                                      std::uint32_t count) {
    const std::span<const ValueSequence> sequences = graph.sequences();
    // An id past the graph's sequences is refused as UnknownSequence.
    if (sequence.number() >= sequences.size()) {
        return unexpected(UnknownSequence{sequence});
    }
    const std::vector<ValueId>& members = sequences[sequence.number()].values;
    // Extra members are allowed: a sequence of 5 values with count 3 passes, while one of 2 values
    // fails with both numbers in the error.
    if (members.size() < count) {
        return unexpected(ShortSequence{sequence, members.size(), count});
    }
    // members is not empty here, since the caller has refused a count of 0 and members.size() is
    // at least count.
    return &*graph.value_shape(members.front());
}

}  // namespace

// Everything about the operands is checked before the body is built, and the body's yields
// before the graph changes; the results take the carried values' shapes.
template <class Scope>
Expected<ResultList, GraphError> OperationBuilder<Scope>::repeat(
    const RepeatInputs& inputs, const RepeatBodyBuilder& build_body) {
    // A repeat appended to a graph opens a body of depth 1, and one appended inside that body
    // opens depth 2. The limit is checked before anything is built.
    const std::size_t body_depth = depth_of(scope()) + 1;
    if (body_depth > max_repeat_depth) {
        return invalid_shape("repeat nesting exceeds " + std::to_string(max_repeat_depth) +
                             " levels");
    }
    // Zero iterations or no carried values is refused; invariant values and iterated sequences may
    // each be empty.
    if (inputs.count == 0 || inputs.carried.empty()) {
        return unexpected(EmptyRepeat{});
    }
    // Carried values come before invariant ones, because the body and the Repeat payload split the
    // arguments by these counts. Iterated sequences are not operands.
    OperandList operands(inputs.carried.begin(), inputs.carried.end());
    for (const ValueId value : inputs.invariant) {
        operands.push_back(value);
    }
    OperandShapes shapes;
    if (auto known = collect_operand_shapes(scope(), operands, shapes); !known) {
        return unexpected(std::move(known).error());
    }
    // For example, 2 carried values, 1 invariant value and 1 iterated sequence give 4 body
    // arguments, with indexes 0 and 1 being the carried ones.
    std::vector<TensorShape> argument_shapes;
    argument_shapes.reserve(operands.size() + inputs.iterated.size());
    for (const TensorShape* shape : shapes) {
        argument_shapes.push_back(*shape);
    }
    const ComputeGraph& graph = graph_of(scope());
    for (const ValueSequenceId sequence : inputs.iterated) {
        auto shape = member_shape(graph, sequence, inputs.count);
        if (!shape) {
            return unexpected(std::move(shape).error());
        }
        argument_shapes.push_back(**shape);
    }

    RepeatBody body(graph, argument_shapes, inputs.carried.size(), inputs.invariant.size(),
                    body_depth);
    // An error from the callback is returned as it is, and the graph has not yet been touched.
    auto yields = build_body(body);
    if (!yields) {
        return unexpected(std::move(yields).error());
    }
    // The body is moved into finish, so it cannot be used afterwards; its region becomes the
    // payload.
    auto region = std::move(body).finish(*yields);
    if (!region) {
        return unexpected(std::move(region).error());
    }

    // The results are the first carried.size() argument shapes. Carried shapes [4, 8] and [8] give
    // two results with those shapes.
    op::ResultShapes result_shapes(argument_shapes.begin(),
                                   argument_shapes.begin() + inputs.carried.size());
    // The payload sits behind a unique_ptr with RepeatDeleter and keeps the group counts, so the
    // operand list can be split again.
    op::OpKind::Repeat kind(std::unique_ptr<Repeat, op::RepeatDeleter>(new Repeat{
        .count = inputs.count,
        .carried_inputs = inputs.carried.size(),
        .invariant_inputs = inputs.invariant.size(),
        .iterated_inputs = inputs.iterated,
        .body = std::move(*region),
    }));
    return scope().append_operation(std::move(kind), operands, std::span(result_shapes));
}

// The template is defined in this file, so each scope's instantiation is emitted here.
template Expected<ResultList, GraphError> OperationBuilder<ComputeGraph>::repeat(
    const RepeatInputs& inputs, const RepeatBodyBuilder& build_body);
template Expected<ResultList, GraphError> OperationBuilder<RepeatBody>::repeat(
    const RepeatInputs& inputs, const RepeatBodyBuilder& build_body);

}  // namespace zel_codegen::graph
