/*
 * Checks how ComputeGraph copies and moves. Static assertions state which types copy, move or do
 * neither. The tests build a graph with a repeat nested inside a repeat, then compare
 * observable_state strings and element addresses. A copy must share no Repeat with the original
 * and must leave the original unchanged when the copy grows. A move must hand over the same
 * element storage. Self-assignment must change nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph_state.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_codegen::graph {
namespace {

using testing::observable_state;
using Yields = Expected<std::vector<ValueId>, GraphError>;

// What the public types claim about copying and moving, each claim backed by a copy or a move in
// the tests below or by the types of the standard library they are made of.
static_assert(std::is_copy_constructible_v<ComputeGraph> &&
              std::is_copy_assignable_v<ComputeGraph>);
// Standard containers of graphs move their elements on growth only when the move cannot throw,
// which these assertions require.
static_assert(std::is_nothrow_move_constructible_v<ComputeGraph> &&
              std::is_nothrow_move_assignable_v<ComputeGraph>);
static_assert(std::is_copy_constructible_v<Operation> && std::is_copy_assignable_v<Operation> &&
              std::is_nothrow_move_constructible_v<Operation>);
static_assert(std::is_copy_constructible_v<Repeat> && std::is_copy_constructible_v<Region>);
// RepeatBody has neither a copy nor a move; the builder callbacks below take it by reference.
static_assert(!std::is_copy_constructible_v<RepeatBody> &&
              !std::is_move_constructible_v<RepeatBody>);
// The containers claim a copy only where their elements have one.
static_assert(!std::is_copy_constructible_v<ChunkedVector<std::unique_ptr<int>, 4>> &&
              !std::is_copy_assignable_v<ChunkedVector<std::unique_ptr<int>, 4>>);
static_assert(!std::is_copy_constructible_v<SmallVector<std::unique_ptr<int>, 2>> &&
              !std::is_copy_assignable_v<SmallVector<std::unique_ptr<int>, 2>>);

// Inputs, operations, a sequence, outputs and a repeat whose body holds another repeat.
ComputeGraph nested_graph() {
    // Operation 0 is the gemm and operation 1 the outer repeat, the index repeat_of uses. The
    // outer body holds a gemm at index 0 and the inner repeat at index 1.
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {2, 4});
    const ValueId w = *graph.parameter("w", {4, 4});
    // w is transposed on the right, so [2, 4] times the transpose of [4, 4] gives projected the
    // shape [2, 4].
    const ValueId projected = *graph.gemm_with_options(x, w, {.transpose_right = true});
    const ValueSequenceId weights = *graph.value_sequence("weights", {w, w});
    const auto results = graph.repeat(
        {.count = 2, .carried = {projected}, .iterated = {weights}},
        [](RepeatBody& body) -> Yields {
            // Each of the two outer iterations takes one entry of weights, so that sequence needs
            // at least two members.
            const ValueId step =
                body.gemm_with_options(body.carried()[0], body.iterated()[0], {}).value();
            const auto inner =
                body.repeat({.count = 3, .carried = {step}}, [](RepeatBody& inner) -> Yields {
                    return std::vector{inner.gelu(inner.carried()[0]).value()};
                });
            return std::vector{(*inner)[0]};
        });
    (void)graph.mark_output((*results)[0]);
    return graph;
}

// The pointer is dereferenced unchecked, so the operation at that index must be a repeat.
const Repeat& repeat_of(const ComputeGraph& graph, std::size_t operation) {
    return *KindView(graph.operations()[operation]).repeat();
}

TEST(GraphCopy, IsDeepAndIndependentOfTheOriginal) {
    const ComputeGraph original = nested_graph();
    const std::string before = observable_state(original);

    ComputeGraph copy = original;
    EXPECT_EQ(observable_state(copy), before);
    const Repeat& copied_repeat = repeat_of(copy, 1);
    // Different addresses show the copy built its own Repeat rather than pointing at the
    // original's. The next check makes the same point for the repeat nested in the body.
    EXPECT_NE(&copied_repeat, &repeat_of(original, 1));
    EXPECT_NE(KindView(copied_repeat.body.operations[1]).repeat(),
              KindView(repeat_of(original, 1).body.operations[1]).repeat());

    const ValueId y = *copy.host_input("y", {2, 4});
    (void)*copy.mark_output(*copy.gelu(y));
    (void)*copy.value_sequence("more", {y});
    // Adding an input, an output and a sequence changes the copy's state but leaves the original's
    // string as it was.
    EXPECT_NE(observable_state(copy), before);
    EXPECT_EQ(observable_state(original), before);

    // Assigned over a graph of its own, a graph is the original again; copied alone, a repeat's
    // body keeps the repeat nested in it.
    copy = original;
    // The assignment discards everything the copy gained and reproduces the original exactly.
    EXPECT_EQ(observable_state(copy), before);
    const Region body = repeat_of(original, 1).body;
    ASSERT_EQ(body.operations.size(), 2u);
    ASSERT_NE(KindView(body.operations[1]).repeat(), nullptr);
    EXPECT_NE(KindView(body.operations[1]).repeat(),
              KindView(repeat_of(original, 1).body.operations[1]).repeat());
}

TEST(GraphCopy, AMoveTakesTheElementsOverWithoutCopyingThem) {
    ComputeGraph source = nested_graph();
    const std::string before = observable_state(source);
    // These addresses are taken before the move. Finding them unchanged afterwards shows the
    // storage was handed over, not rebuilt.
    const TensorShape* first_shape = &source.inputs()[0].shape;
    const Repeat* repeat = &repeat_of(source, 1);

    ComputeGraph moved = std::move(source);
    EXPECT_EQ(observable_state(moved), before);
    EXPECT_EQ(&moved.inputs()[0].shape, first_shape);
    EXPECT_EQ(&repeat_of(moved, 1), repeat);

    // assigned already holds an input, which the move assignment must drop in favour of the moved
    // graph's contents.
    ComputeGraph assigned;
    (void)*assigned.host_input("z", {1});
    assigned = std::move(moved);
    EXPECT_EQ(observable_state(assigned), before);
    EXPECT_EQ(&assigned.inputs()[0].shape, first_shape);
}

TEST(GraphCopy, AssignedToItselfAGraphStaysAsItWas) {
    ComputeGraph graph = nested_graph();
    const std::string before = observable_state(graph);
    ComputeGraph& same = graph;
    // same aliases graph, so this is a self-move. The state string must come out identical, not
    // emptied, and so must it after the self-copy below.
    graph = std::move(same);
    EXPECT_EQ(observable_state(graph), before);
    graph = same;
    EXPECT_EQ(observable_state(graph), before);
}

}  // namespace
}  // namespace zel_codegen::graph
