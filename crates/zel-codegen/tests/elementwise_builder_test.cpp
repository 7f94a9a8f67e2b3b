#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "graph_state.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_codegen::graph {
namespace {

using testing::listed;
using testing::observable_state;
using testing::outcome;
using testing::value_id;

TEST(ElementwiseBuilder, GeluKeepsTheShapeAndAddBroadcasts) {
    struct Case {
        TensorShape left;
        TensorShape right;
        TensorShape sum;
    };
    const Case cases[] = {
        {{}, {}, {}},
        {{2, 3}, {3}, {2, 3}},
        {{1, 4}, {3, 1}, {3, 4}},
        {{5}, {2, 1, 5}, {2, 1, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_string(c.left) + " + " + to_string(c.right));
        ComputeGraph graph;
        const ValueId left = *graph.host_input("left", c.left);
        const ValueId right = *graph.parameter("right", c.right);

        const auto activated = graph.gelu(left);
        ASSERT_TRUE(activated.has_value());
        EXPECT_EQ(graph.value_shape(*activated), c.left);
        const auto sum = graph.add(left, right);
        ASSERT_TRUE(sum.has_value());
        EXPECT_EQ(graph.value_shape(*sum), c.sum);

        // Operands are recorded in argument order, with the default options.
        const Operation add = graph.operations().back();
        EXPECT_EQ(listed(add.inputs), (std::vector{left, right}));
        ASSERT_NE(KindView(add).add(), nullptr);
        EXPECT_EQ(KindView(add).add()->broadcasting, BroadcastMode::Numpy);
        EXPECT_EQ(KindView(graph.operations().front()).kind(), OperationKind::Gelu);
    }
}

TEST(ElementwiseBuilder, RefusedRequestsChangeNothing) {
    ComputeGraph graph;
    const ValueId a = *graph.host_input("a", {2, 3});
    const ValueId b = *graph.host_input("b", {4});
    ASSERT_TRUE(graph.gelu(a).has_value());

    struct Case {
        std::string what;
        std::function<Expected<ValueId, GraphError>(ComputeGraph&)> request;
        std::string error;
    };
    const Case cases[] = {
        {"GELU of an unknown value", [](ComputeGraph& g) { return g.gelu(value_id(9)); },
         "UnknownValue(ValueId(9))"},
        {"the first unknown operand is named",
         [](ComputeGraph& g) { return g.add(value_id(8), value_id(7)); },
         "UnknownValue(ValueId(8))"},
        {"an unknown right operand, even where the shapes would not broadcast",
         [&](ComputeGraph& g) { return g.add_with_options(a, value_id(3), {}); },
         "UnknownValue(ValueId(3))"},
        {"shapes that do not broadcast", [&](ComputeGraph& g) { return g.add(a, b); },
         R"(InvalidShape("dimensions 3 and 4 cannot be broadcast"))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = observable_state(graph);
        EXPECT_EQ(outcome(c.request(graph)), c.error);
        EXPECT_EQ(observable_state(graph), before);
    }
    EXPECT_EQ(outcome(graph.add(a, a)), "ValueId(3)");
    EXPECT_EQ(graph.operations().back().id.number(), 1u);
}

}  // namespace
}  // namespace zel_codegen::graph
