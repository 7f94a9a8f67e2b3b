#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_state.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_codegen::graph {
namespace {

using testing::observable_state;
using testing::value_id;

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

TEST(GraphOutputs, AnUnknownValueIsRefusedAndChangesNothing) {
    ComputeGraph graph;
    ASSERT_TRUE(graph.host_input("x", {2}).has_value());
    const std::string before = observable_state(graph);

    const auto marked = graph.mark_output(value_id(1));
    ASSERT_FALSE(marked.has_value());
    EXPECT_EQ(to_string(marked.error()), "UnknownValue(ValueId(1))");
    EXPECT_EQ(observable_state(graph), before);
}

}  // namespace
}  // namespace zel_codegen::graph
