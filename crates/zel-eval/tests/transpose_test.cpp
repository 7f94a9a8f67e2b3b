/*
 * Tests the transpose operation by wrapping each input in a graph with one transpose node and
 * evaluating it. A table of named cases covers fixed shapes and orders, among them a scalar, axes
 * of 1 and an empty tensor. A random test compares the evaluator with a reference written here
 * straight from the definition, element by element. A last test uses a rank of 100,000 and checks
 * that the evaluator copies correctly across that many axes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "eval_test_support.hpp"

namespace zel_eval_tests {
namespace {

using namespace zel_codegen::graph;

// Builds one host input shaped like `input`, transposes it and marks the result as the only
// output. When run returns no outputs, an empty Tensor comes back, so the caller's comparisons
// fail instead of indexing an empty vector.
Tensor run_transpose(const Tensor& input, const Permutation& permutation) {
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", input.shape());
    const auto transposed = graph.transpose(x, permutation);
    EXPECT_TRUE(transposed.has_value()) << transposed.error();
    EXPECT_TRUE(graph.mark_output(*transposed).has_value());
    const std::vector<Tensor> outputs = run(graph, {input});
    return outputs.empty() ? Tensor() : outputs[0];
}

// One named case: the input's shape and values, the axis order, and the shape and row-major values
// expected.
struct TransposeCase {
    std::string name;
    TensorShape shape;
    std::vector<float> values;
    Permutation permutation;
    TensorShape result_shape;
    std::vector<float> result;
};

// Each permutation lists, for every result axis, the input axis it takes, so result_shape[k] =
// shape[permutation[k]]; for "cycle", [2, 2, 3] with {1, 2, 0} gives [2, 3, 2].
const TransposeCase transpose_cases[] = {
    {"matrix", {2, 3}, {1, 2, 3, 4, 5, 6}, {1, 0}, {3, 2}, {1, 4, 2, 5, 3, 6}},
    {"identity", {2, 3}, {1, 2, 3, 4, 5, 6}, {0, 1}, {2, 3}, {1, 2, 3, 4, 5, 6}},
    // [batch, sequence, heads, width] to [batch, heads, sequence, width]: rows of the width move
    // whole.
    {"heads",
     {1, 2, 2, 2},
     {0, 1, 2, 3, 4, 5, 6, 7},
     {0, 2, 1, 3},
     {1, 2, 2, 2},
     {0, 1, 4, 5, 2, 3, 6, 7}},
    // Axis 0 becomes the last: result[j, k, i] = input[i, j, k].
    {"cycle",
     {2, 2, 3},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
     {1, 2, 0},
     {2, 3, 2},
     {0, 6, 1, 7, 2, 8, 3, 9, 4, 10, 5, 11}},
    {"scalar", {}, {5}, {}, {}, {5}},
    {"axes_of_one", {1, 3, 1}, {1, 2, 3}, {2, 1, 0}, {1, 3, 1}, {1, 2, 3}},
    {"single_element", {1, 1}, {4}, {1, 0}, {1, 1}, {4}},
    {"empty", {2, 0, 3}, {}, {2, 1, 0}, {3, 0, 2}, {}},
};

// Lets gtest show a failing case by its name instead of a dump of its bytes.
void PrintTo(const TransposeCase& c, std::ostream* out) {
    *out << c.name;
}

class TransposeCases : public testing::TestWithParam<TransposeCase> {};

TEST_P(TransposeCases, ReordersTheAxes) {
    const TransposeCase& c = GetParam();
    const Tensor result = run_transpose(tensor(c.shape, c.values), c.permutation);
    EXPECT_EQ(result.shape(), c.result_shape);
    EXPECT_EQ(values_of(result), c.result);
}

// The case name also becomes the test's name suffix, so each name in the table must be unique and
// a valid identifier.
INSTANTIATE_TEST_SUITE_P(Evaluate, TransposeCases, testing::ValuesIn(transpose_cases),
                         [](const auto& info) { return info.param.name; });

// result[i0, ..., in] = input[j] with j[p[k]] = ik: every result element, in row-major order, read
// from the input at the index the definition gives.
std::vector<float> transposed_by_definition(const Tensor& input, const Permutation& permutation) {
    // Row-major strides of the input: for [2, 2, 3] they are [6, 3, 1], the last axis always 1.
    const Extents& extents = input.shape().extents;
    std::vector<std::uint64_t> strides(extents.size(), 1);
    for (std::size_t axis = extents.size(); axis-- > 1;) {
        strides[axis - 1] = strides[axis] * extents[axis];
    }
    std::vector<float> result;
    // Coordinates in the result, whose axis k has extent extents[permutation[k]]; the result holds
    // as many elements as the input.
    std::vector<std::uint32_t> index(extents.size(), 0);
    for (std::uint64_t element = 0; element < input.values().size(); ++element) {
        std::uint64_t offset = 0;
        for (std::size_t axis = 0; axis < index.size(); ++axis) {
            // Result axis k reads input axis permutation[k], so that input axis's stride is used;
            // for "matrix", strides [3, 1] map result (0, 1) to offset 3, the value 4.
            offset += index[axis] * strides[permutation[axis]];
        }
        result.push_back(input.values()[offset]);
        // Odometer step from the last axis: an axis that reaches its extent wraps to 0 and carries
        // into the axis before it.
        for (std::size_t axis = index.size(); axis-- > 0;) {
            if (++index[axis] < extents[permutation[axis]]) {
                break;
            }
            index[axis] = 0;
        }
    }
    return result;
}

TEST(EvaluateTranspose, MatchesTheDefinitionAtRandomShapesAndOrders) {
    // A fixed seed keeps the 200 trials the same on every run.
    std::mt19937_64 generator(25);
    for (int trial = 0; trial < 200; ++trial) {
        // 1 to 6 axes of extent 1 to 5, so at most 5^6 = 15,625 elements per trial.
        std::vector<std::uint32_t> extents(
            std::uniform_int_distribution<std::size_t>(1, 6)(generator));
        for (std::uint32_t& extent : extents) {
            extent = std::uniform_int_distribution<std::uint32_t>(1, 5)(generator);
        }
        std::vector<std::uint32_t> order(extents.size());
        std::iota(order.begin(), order.end(), 0u);
        // A shuffle of 0 .. rank-1 is always a valid permutation.
        std::shuffle(order.begin(), order.end(), generator);
        const Permutation permutation(order.begin(), order.end());
        const TensorShape shape(extents);
        const Tensor input = random_tensor(shape, trial);
        SCOPED_TRACE(to_string(shape) + " trial " + std::to_string(trial));
        EXPECT_EQ(values_of(run_transpose(input, permutation)),
                  transposed_by_definition(input, permutation));
    }
}

// The copy keeps no state per level of axes it walks: a rank of 100,000 takes no more stack than
// a rank of 2.
TEST(EvaluateTranspose, WalksAnyRankWithoutRecursion) {
    constexpr std::size_t rank = 100'000;
    std::vector<std::uint32_t> extents(rank, 1);
    // Only axes 3 and rank - 2 exceed 1, so the 6 values form a 2 x 3 matrix padded by axes of 1.
    extents[3] = 2;
    extents[rank - 2] = 3;
    std::vector<std::uint32_t> reversed(rank);
    // Fills rank-1 down to 0, reversing every axis; the extent-3 axis now precedes the extent-2
    // one, so the matrix comes out transposed.
    std::iota(reversed.rbegin(), reversed.rend(), 0u);
    const Tensor result = run_transpose(tensor(TensorShape(extents), {1, 2, 3, 4, 5, 6}),
                                        Permutation(reversed.begin(), reversed.end()));
    EXPECT_EQ(values_of(result), (std::vector<float>{1, 4, 2, 5, 3, 6}));
}

}  // namespace
}  // namespace zel_eval_tests
