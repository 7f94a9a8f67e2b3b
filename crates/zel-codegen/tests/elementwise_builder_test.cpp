/*
 * Checks that gelu keeps its operand's shape and that add gives the broadcast shape of its two
 * operands. The pairs cover scalars, equal ranks and unequal ranks. The graph must then hold the
 * Gelu first and the Add last, with both operands in call order and Numpy broadcasting.
 */
#include <gtest/gtest.h>

#include <string>

#include "graph_state.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_codegen::graph {
namespace {

using testing::listed;

TEST(ElementwiseBuilder, GeluKeepsTheShapeAndAddBroadcasts) {
    struct Case {
        TensorShape left;
        TensorShape right;
        TensorShape sum;
    };
    // Extents line up from the right and an extent of 1 stretches. So [1, 4] with [3, 1] gives [3,
    // 4], and [5] is read as [1, 1, 5] against [2, 1, 5].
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

}  // namespace
}  // namespace zel_codegen::graph
