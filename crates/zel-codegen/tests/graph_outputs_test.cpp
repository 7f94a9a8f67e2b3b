/*
 * Tests mark_output. Outputs are listed once each, in the order first marked, and repeated marks
 * succeed without changing anything. An input may also be an output. An unknown value is refused
 * with UnknownValue and leaves the graph as it was. The listing of 400000 outputs must stay exact
 * after a copy and a move.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "graph_state.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_codegen::graph {
namespace {

using testing::observable_state;
using testing::value_id;

// Copies the outputs range into a vector so EXPECT_EQ can compare it with one and print it.
std::vector<ValueId> outputs_of(const ComputeGraph& graph) {
    return {graph.outputs().begin(), graph.outputs().end()};
}

TEST(GraphOutputs, AreListedOnceInTheOrderFirstMarked) {
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {2});
    const ValueId y = *graph.gelu(x);

    EXPECT_TRUE(graph.mark_output(y).has_value());
    EXPECT_TRUE(graph.mark_output(x).has_value());  // an input may be an output
    const std::string marked = observable_state(graph);
    // Marking again succeeds and changes nothing.
    EXPECT_TRUE(graph.mark_output(y).has_value());
    EXPECT_EQ(observable_state(graph), marked);
    EXPECT_EQ(outputs_of(graph), (std::vector<ValueId>{y, x}));
}

TEST(GraphOutputs, ManyOutputsAreEachListedOnce) {
    constexpr std::uint32_t values = 400000;
    ComputeGraph graph;
    std::vector<ValueId> expected;
    for (std::uint32_t number = 0; number < values; ++number) {
        expected.push_back(*graph.host_input("x", {1}));
    }
    // Marked from the last value down, every one twice: each is listed where first marked.
    for (std::uint32_t pass = 0; pass < 2; ++pass) {
        // number-- > 0 runs from values - 1 down to 0, including 0, without the unsigned counter
        // wrapping.
        for (std::uint32_t number = values; number-- > 0;) {
            ASSERT_TRUE(graph.mark_output(value_id(number)).has_value());
        }
    }
    // Marking ran from the last value down, so the expected listing is the creation order
    // reversed.
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(outputs_of(graph), expected);

    // Copies and moves keep which values are outputs.
    ComputeGraph copy = graph;
    // Value 7 is already an output of the copy, so this mark must not add a second entry, nor must
    // the mark after the move.
    ASSERT_TRUE(copy.mark_output(value_id(7)).has_value());
    ComputeGraph moved = std::move(copy);
    ASSERT_TRUE(moved.mark_output(value_id(values - 1)).has_value());
    EXPECT_EQ(outputs_of(moved), expected);
}

TEST(GraphOutputs, AnUnknownValueIsRefusedAndChangesNothing) {
    ComputeGraph graph;
    ASSERT_TRUE(graph.host_input("x", {2}).has_value());
    const std::string before = observable_state(graph);

    // Only value 0 exists, so value 1 is unknown.
    const auto marked = graph.mark_output(value_id(1));
    ASSERT_FALSE(marked.has_value());
    EXPECT_EQ(to_string(marked.error()), "UnknownValue(ValueId(1))");
    EXPECT_EQ(observable_state(graph), before);
}

}  // namespace
}  // namespace zel_codegen::graph
