#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph_state.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_codegen::graph {
namespace {

using testing::observable_state;

// A shape of its own for every number: ranks 1 to 9, so that some keep their extents inline and
// some on the heap, the number itself the first extent.
TensorShape shape_numbered(std::uint32_t number) {
    TensorShape shape;
    for (std::uint32_t axis = 0; axis <= number % 9; ++axis) {
        shape.extents.push_back(axis == 0 ? number : (number >> axis) + axis);
    }
    return shape;
}

// A graph keeps each distinct shape once: values of equal shapes read the same shape, whatever
// made them, and thousands of distinct shapes (past every size the set of shapes grows through)
// each read back as given, in the graph and in a copy of it.
TEST(GraphStorage, KeepsEachDistinctShapeOnceAndReadsEveryValueBack) {
    ComputeGraph graph;
    std::vector<std::pair<ValueId, TensorShape>> made;
    for (std::uint32_t number = 0; number < 5000; ++number) {
        const TensorShape shape = shape_numbered(number);
        const ValueId host = *graph.host_input("x", shape);
        const ValueId parameter = *graph.parameter("w", shape);
        const ValueId result = *graph.gelu(host);
        EXPECT_EQ(&*graph.value_shape(parameter), &*graph.value_shape(host));
        EXPECT_EQ(&*graph.value_shape(result), &*graph.value_shape(host));
        made.insert(made.end(), {{host, shape}, {parameter, shape}, {result, shape}});
    }
    const ValueId scalar = *graph.host_input("s", {});
    made.emplace_back(scalar, TensorShape{});

    const ComputeGraph copy = graph;
    for (const auto& [value, shape] : made) {
        ASSERT_EQ(graph.value_shape(value), shape) << to_string(value);
        ASSERT_EQ(copy.value_shape(value), shape) << to_string(value);
    }
    for (const GraphInput input : graph.inputs()) {
        ASSERT_EQ(&input.shape, &*graph.value_shape(input.value));
    }
    EXPECT_NE(&*copy.value_shape(scalar), &*graph.value_shape(scalar));
    EXPECT_EQ(observable_state(copy), observable_state(graph));
}

// Names are kept side by side in one store that grows: a name may be a view of a name the graph
// already holds, hold any byte, or be far longer than the rest.
TEST(GraphStorage, NamesReadBackWhateverTheirLengthAndWhereTheyCameFrom) {
    ComputeGraph graph;
    const std::string long_name(100'000, 'n');
    std::vector<std::string> given{"first", std::string("nul\0byte", 8), long_name};
    for (const std::string& name : given) {
        (void)*graph.host_input(name, {1});
    }
    // Each of these names is read from the graph's own store while that store grows.
    for (int copy = 0; copy < 20; ++copy) {
        const std::string_view held = graph.inputs()[std::size_t(copy) % given.size()].name;
        given.emplace_back(held);
        (void)*graph.parameter(held, {2});
    }
    ASSERT_EQ(graph.inputs().size(), given.size());
    for (std::size_t index = 0; index < given.size(); ++index) {
        EXPECT_EQ(graph.inputs()[index].name, given[index]) << index;
    }
}

}  // namespace
}  // namespace zel_codegen::graph
