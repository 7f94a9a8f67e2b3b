#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "eval_test_support.hpp"

namespace zel_eval_tests {
namespace {

using namespace zel_codegen::graph;

std::vector<Tensor> run_gemm(const Tensor& left, const Tensor& right, GemmOptions options) {
    ComputeGraph graph;
    const ValueId a = *graph.host_input("a", left.shape());
    const ValueId b = *graph.host_input("b", right.shape());
    const auto product = graph.gemm_with_options(a, b, options);
    EXPECT_TRUE(product.has_value()) << product.error();
    EXPECT_TRUE(graph.mark_output(*product).has_value());
    return run(graph, {left, right});
}

struct GemmCase {
    std::string name;
    TensorShape left_shape;
    std::vector<float> left;
    TensorShape right_shape;
    std::vector<float> right;
    GemmOptions options;
    TensorShape result_shape;
    std::vector<float> result;
};

// [[1, 2, 3], [4, 5, 6]] . [[7, 8], [9, 10], [11, 12]] = [[58, 64], [139, 154]], with either
// operand stored transposed; batches broadcast an extent of 1 and missing leading axes.
const GemmCase gemm_cases[] = {
    {"plain",
     {2, 3},
     {1, 2, 3, 4, 5, 6},
     {3, 2},
     {7, 8, 9, 10, 11, 12},
     {},
     {2, 2},
     {58, 64, 139, 154}},
    {"transpose_left",
     {3, 2},
     {1, 4, 2, 5, 3, 6},
     {3, 2},
     {7, 8, 9, 10, 11, 12},
     {.transpose_left = true},
     {2, 2},
     {58, 64, 139, 154}},
    {"transpose_right",
     {2, 3},
     {1, 2, 3, 4, 5, 6},
     {2, 3},
     {7, 9, 11, 8, 10, 12},
     {.transpose_right = true},
     {2, 2},
     {58, 64, 139, 154}},
    {"transpose_both",
     {3, 2},
     {1, 4, 2, 5, 3, 6},
     {2, 3},
     {7, 9, 11, 8, 10, 12},
     {.transpose_left = true, .transpose_right = true},
     {2, 2},
     {58, 64, 139, 154}},
    // Batch [2, 1] against [3]: every left row vector with every right column vector.
    {"broadcast_batch",
     {2, 1, 1, 2},
     {1, 2, 3, 4},
     {3, 2, 1},
     {1, 0, 0, 1, 1, 1},
     {},
     {2, 3, 1, 1},
     {1, 2, 3, 3, 4, 7}},
    // A batch of rank-2 right matrices shares one left matrix.
    {"shared_left", {1, 2}, {1, 2}, {2, 2, 1}, {1, 1, 2, 3}, {}, {2, 1, 1}, {3, 8}},
    // A shared right matrix under a batched left one: the rows of the batch stack.
    {"shared_right", {2, 1, 2}, {1, 2, 3, 4}, {2, 2}, {1, 0, 0, 2}, {}, {2, 1, 2}, {1, 4, 3, 8}},
    // A shared right matrix under a transposed batched left one.
    {"shared_right_transposed_left",
     {2, 2, 1},
     {1, 2, 3, 4},
     {2, 2},
     {1, 0, 0, 2},
     {.transpose_left = true},
     {2, 1, 2},
     {1, 4, 3, 8}},
    // An empty inner axis sums nothing: zeros.
    {"empty_inner", {2, 0}, {}, {0, 3}, {}, {}, {2, 3}, {0, 0, 0, 0, 0, 0}},
    {"empty_rows", {0, 3}, {}, {3, 2}, {1, 2, 3, 4, 5, 6}, {}, {0, 2}, {}},
    {"empty_batch", {0, 2, 2}, {}, {2, 2}, {1, 2, 3, 4}, {}, {0, 2, 2}, {}},
};

// Failures name the case, not its bytes.
void PrintTo(const GemmCase& c, std::ostream* out) {
    *out << c.name;
}

class GemmCases : public testing::TestWithParam<GemmCase> {};

TEST_P(GemmCases, ComputesTheHandWorkedProduct) {
    const GemmCase& c = GetParam();
    const std::vector<Tensor> outputs =
        run_gemm(tensor(c.left_shape, c.left), tensor(c.right_shape, c.right), c.options);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].shape(), c.result_shape);
    EXPECT_EQ(values_of(outputs[0]), c.result);
}

INSTANTIATE_TEST_SUITE_P(Evaluate, GemmCases, testing::ValuesIn(gemm_cases),
                         [](const auto& info) { return info.param.name; });

// The product by definition, with its shape worked out from the operands alone: the batch axes
// aligned at their trailing ends, each result extent the one that is not 1, an operand's extent of
// 1 (or a missing axis) reading its index 0; one dot product per element.
struct Product {
    TensorShape shape;
    std::vector<float> values;
};

Product naive_gemm(const Tensor& left, const Tensor& right, GemmOptions options) {
    const auto& l = left.shape().extents;
    const auto& r = right.shape().extents;
    const std::uint32_t rows = options.transpose_left ? l[l.size() - 1] : l[l.size() - 2];
    const std::uint32_t inner = options.transpose_left ? l[l.size() - 2] : l[l.size() - 1];
    const std::uint32_t columns = options.transpose_right ? r[r.size() - 2] : r[r.size() - 1];
    // Batch extents from the back: back = 3 is the axis before the matrices.
    const std::size_t batch_rank = std::max(l.size(), r.size()) - 2;
    std::vector<std::uint32_t> extents(batch_rank + 2);
    std::uint64_t batches = 1;
    for (std::size_t back = 3; back <= batch_rank + 2; ++back) {
        const std::uint32_t own_left = back <= l.size() ? l[l.size() - back] : 1;
        const std::uint32_t own_right = back <= r.size() ? r[r.size() - back] : 1;
        extents[batch_rank + 2 - back] = own_left == 1 ? own_right : own_left;
        batches *= extents[batch_rank + 2 - back];
    }
    extents[batch_rank] = rows;
    extents[batch_rank + 1] = columns;

    Product product{TensorShape(extents), {}};
    for (std::uint64_t batch = 0; batch < batches; ++batch) {
        // The operands' matrix numbers at this batch index.
        std::uint64_t left_matrix = 0, right_matrix = 0, left_scale = 1, right_scale = 1;
        std::uint64_t rest = batch;
        for (std::size_t back = 3; back <= batch_rank + 2; ++back) {
            const std::uint32_t index = rest % extents[batch_rank + 2 - back];
            rest /= extents[batch_rank + 2 - back];
            if (back <= l.size()) {
                const std::uint32_t own = l[l.size() - back];
                left_matrix += (own == 1 ? 0 : index) * left_scale;
                left_scale *= own;
            }
            if (back <= r.size()) {
                const std::uint32_t own = r[r.size() - back];
                right_matrix += (own == 1 ? 0 : index) * right_scale;
                right_scale *= own;
            }
        }
        const float* a = left.values().data() + left_matrix * rows * inner;
        const float* b = right.values().data() + right_matrix * inner * columns;
        for (std::uint32_t i = 0; i < rows; ++i) {
            for (std::uint32_t j = 0; j < columns; ++j) {
                double sum = 0;
                for (std::uint32_t k = 0; k < inner; ++k) {
                    const float x = options.transpose_left ? a[k * rows + i] : a[i * inner + k];
                    const float y = options.transpose_right ? b[j * inner + k] : b[k * columns + j];
                    sum += double{x} * y;
                }
                product.values.push_back(static_cast<float>(sum));
            }
        }
    }
    return product;
}

TEST(EvaluateGemm, MatchesTheProductByDefinitionAtOddSizes) {
    struct Shapes {
        TensorShape left;
        TensorShape right;
        GemmOptions options;
    };
    const Shapes shapes[] = {
        {{3, 5, 7}, {7, 9}, {}},
        {{13, 17}, {17, 11}, {.transpose_left = false, .transpose_right = false}},
        {{2, 1, 7, 5}, {3, 7, 6}, {.transpose_left = true}},
        {{4, 9, 6}, {1, 11, 6}, {.transpose_right = true}},
        {{1, 3, 10, 4}, {5, 1, 6, 10}, {.transpose_left = true, .transpose_right = true}},
        {{6, 33}, {2, 3, 33, 31}, {}},
    };
    std::uint64_t seed = 1;
    for (const Shapes& s : shapes) {
        const Tensor left = random_tensor(s.left, seed++);
        const Tensor right = random_tensor(s.right, seed++);
        const std::vector<Tensor> outputs = run_gemm(left, right, s.options);
        const Product expected = naive_gemm(left, right, s.options);
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0].shape(), expected.shape);
        expect_near_all(outputs[0].values(), expected.values, 1e-5, 1e-5);
    }
}

}  // namespace
}  // namespace zel_eval_tests
