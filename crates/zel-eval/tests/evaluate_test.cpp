/*
 * Tests the graph evaluator: binding inputs by position or by name, and returning chosen values in
 * the order asked. It also checks the error kind and exact message for each misfit input, and the
 * peak bytes held while running. The last test builds the transformer block example and compares
 * its outputs with a plain double-precision form written here with loops.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "attention.hpp"
#include "eval_test_support.hpp"
#include "transformer_block_graph.hpp"

namespace zel_eval_tests {
namespace {

using namespace zel_codegen::graph;
using zel_codegen::eval::EvalError;
using zel_codegen::eval::EvalErrorKind;
using zel_codegen::eval::EvalRequest;
using zel_codegen::eval::evaluate;
using zel_codegen::eval::NamedTensor;

// gelu(x + y), x and y of shape [2], and a scalar s that nothing reads.
class SmallGraph : public testing::Test {
  protected:
    // Members are made in declaration order, so graph exists before the values, and x, y and s
    // become inputs 0, 1 and 2. Parameters count as inputs just like host inputs.
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {2});
    const ValueId y = *graph.parameter("y", {2});
    // s has the empty shape [], which holds one element. Nothing reads it, yet it still has to be
    // bound.
    const ValueId s = *graph.parameter("s", {});
    const ValueId sum = *graph.add(x, y);
    const ValueId gelu = *graph.gelu(sum);
    const Tensor a = tensor({2}, {1, 2});
    const Tensor b = tensor({2}, {-1, -2});
    const Tensor scalar = tensor({}, {5});
    // Only gelu is marked as an output, so a default evaluation returns one tensor.
    void SetUp() override { ASSERT_TRUE(graph.mark_output(gelu).has_value()); }
};

// Both bindings give a + b = [0, 0] and GELU(0) = 0. The named list is out of order to show that
// names, not list positions, place the tensors.
TEST_F(SmallGraph, BindsByPositionOrByName) {
    const std::vector<Tensor> positional = {a, b, scalar};
    const std::vector<NamedTensor> named = {{"y", b}, {"s", scalar}, {"x", a}};
    for (const auto& evaluation : {evaluate(graph, std::span<const Tensor>(positional)),
                                   evaluate(graph, std::span<const NamedTensor>(named))}) {
        ASSERT_TRUE(evaluation.has_value()) << evaluation.error();
        ASSERT_EQ(evaluation->values.size(), 1u);
        EXPECT_EQ(values_of(evaluation->values[0]), (std::vector<float>{0, 0}));
    }
}

// A request may repeat a value (sum twice) and may ask for inputs and for s, which nothing reads.
// Here x = [1, 2] and y = [3, 4], so sum = [4, 6].
TEST_F(SmallGraph, ReturnsTheValuesAskedForInTheirOrder) {
    const std::vector<Tensor> inputs = {a, tensor({2}, {3, 4}), scalar};
    const auto evaluation =
        evaluate(graph, std::span<const Tensor>(inputs), EvalRequest{{sum, s, x, sum}});
    ASSERT_TRUE(evaluation.has_value()) << evaluation.error();
    ASSERT_EQ(evaluation->values.size(), 4u);
    EXPECT_EQ(values_of(evaluation->values[0]), (std::vector<float>{4, 6}));
    EXPECT_EQ(values_of(evaluation->values[1]), (std::vector<float>{5}));
    EXPECT_EQ(values_of(evaluation->values[2]), (std::vector<float>{1, 2}));
    EXPECT_EQ(values_of(evaluation->values[3]), (std::vector<float>{4, 6}));
}

// Positional inputs are checked for their count, for each tensor's shape against its input, and
// for its element count against that shape.
TEST_F(SmallGraph, RefusesPositionalInputsThatDoNotFit) {
    struct Case {
        std::vector<Tensor> inputs;
        EvalError error;
    };
    const Case cases[] = {
        {{a, b},
         {EvalErrorKind::InputCount, "expected 3 input tensors, one per graph input; got 2"}},
        {{a, b, scalar, scalar},
         {EvalErrorKind::InputCount, "expected 3 input tensors, one per graph input; got 4"}},
        {{a, scalar, scalar},
         {EvalErrorKind::InputShape, "input \"y\" (input 1) has shape []; the graph's is [2]"}},
        // A default-made tensor has shape [] but no element to read.
        {{a, b, Tensor()},
         {EvalErrorKind::BufferLength,
          "input \"s\" (input 2) holds 0 elements; its shape [] has 1"}},
    };
    for (const Case& c : cases) {
        const auto evaluation = evaluate(graph, std::span<const Tensor>(c.inputs));
        ASSERT_FALSE(evaluation.has_value());
        EXPECT_EQ(evaluation.error(), c.error);
    }
}

// twins has two host inputs both named "x", so a name alone cannot pick one of them.
TEST_F(SmallGraph, RefusesNamedInputsThatDoNotFit) {
    ComputeGraph twins;
    ASSERT_TRUE(twins.host_input("x", {2}).has_value());
    ASSERT_TRUE(twins.host_input("x", {2}).has_value());
    struct Case {
        const ComputeGraph* graph;
        std::vector<NamedTensor> inputs;
        EvalError error;
    };
    const Case cases[] = {
        {&graph,
         {{"x", a}, {"y", b}},
         {EvalErrorKind::MissingInput, "input \"s\" (input 2) is not given"}},
        {&graph,
         {{"x", a}, {"z", b}, {"s", scalar}},
         {EvalErrorKind::UnknownInput, "no input of the graph is named \"z\""}},
        {&graph,
         {{"x", a}, {"y", b}, {"x", a}, {"s", scalar}},
         {EvalErrorKind::DuplicateInput, "input \"x\" is given twice"}},
        {&graph,
         {{"x", a}, {"y", scalar}, {"s", scalar}},
         {EvalErrorKind::InputShape, "input \"y\" (input 1) has shape []; the graph's is [2]"}},
        {&twins,
         {{"x", a}},
         {EvalErrorKind::AmbiguousInput,
          "2 inputs of the graph are named \"x\"; bind them by position"}},
    };
    for (const Case& c : cases) {
        const auto evaluation = evaluate(*c.graph, std::span<const NamedTensor>(c.inputs));
        ASSERT_FALSE(evaluation.has_value());
        EXPECT_EQ(evaluation.error(), c.error);
    }
}

TEST_F(SmallGraph, RefusesToReturnAValueTheGraphDoesNotHave) {
    const std::vector<Tensor> inputs = {a, b, scalar};
    // The small graph has five values, so id 99 names none of them.
    const ValueId missing = detail::make_id<ValueId>(99);
    const auto evaluation =
        evaluate(graph, std::span<const Tensor>(inputs), EvalRequest{{missing}});
    ASSERT_FALSE(evaluation.has_value());
    EXPECT_EQ(evaluation.error(),
              (EvalError{EvalErrorKind::UnknownValue, "the graph has no value ValueId(99)"}));
}

TEST(Evaluate, HoldsOnlyTheLiveValues) {
    // A chain of ten products: each is read once, by the next, so two are held at a time; the
    // GELU at the end writes over the last product, which nothing else reads.
    ComputeGraph graph;
    ValueId value = *graph.host_input("x", {32, 32});
    const ValueId w = *graph.parameter("w", {32, 32});
    for (int step = 0; step < 10; ++step) {
        // Default options give the plain product value·w, so every step keeps the shape [32, 32].
        value = *graph.gemm_with_options(value, w, {});
    }
    ASSERT_TRUE(graph.mark_output(*graph.gelu(value)).has_value());
    // Seeds 1 and 2 give x and w different values, the same on every run.
    const std::vector<Tensor> inputs = {random_tensor({32, 32}, 1), random_tensor({32, 32}, 2)};
    const auto evaluation = evaluate(graph, std::span<const Tensor>(inputs));
    ASSERT_TRUE(evaluation.has_value()) << evaluation.error();
    // Two 32×32 float buffers: 2·1024·4 = 8192 bytes.
    EXPECT_EQ(evaluation->peak_bytes, 2 * 32 * 32 * sizeof(float));
}

// ---- The transformer block example, against a plain implementation -------------------------

using Matrix = std::vector<double>;

// [rows, inner] . [inner, columns], row-major.
Matrix product(const Matrix& left, const Matrix& right, std::size_t rows, std::size_t inner,
               std::size_t columns) {
    // out starts at zero because the loops below only add into it.
    Matrix out(rows * columns, 0.0);
    // The i-k-j order walks both right and out along rows. Each term still lands in out[i][j],
    // once per k.
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t k = 0; k < inner; ++k) {
            for (std::size_t j = 0; j < columns; ++j) {
                out[i * columns + j] += left[i * inner + k] * right[k * columns + j];
            }
        }
    }
    return out;
}

Matrix plus(Matrix left, const Matrix& right) {
    // `right` repeats along `left` when it is shorter: a bias per column.
    for (std::size_t index = 0; index < left.size(); ++index) {
        // With left a 2×3 matrix and right of 3 values, index 4 (row 1, column 1) adds right[1].
        // right must not be empty, as the modulo divides by its size.
        left[index] += right[index % right.size()];
    }
    return left;
}

Matrix as_matrix(const Tensor& tensor) {
    // Widens the float values to double, so the plain form keeps more precision than the
    // evaluator.
    return {tensor.values().begin(), tensor.values().end()};
}

// The block written out plainly: projections, the heads as the contiguous [batch, heads,
// sequence, head_width] reading of each projection, causal softmax attention with the full score
// matrix, the exact GELU.
std::vector<Matrix> plain_block(const std::vector<NamedTensor>& inputs,
                                const zel_examples::TransformerBlockSizes& sizes) {
    // Keyed by input name; each name read below must be one of the graph's inputs.
    std::map<std::string, Matrix> w;
    for (const NamedTensor& input : inputs) {
        w[input.name] = as_matrix(input.tensor);
    }
    // Each row of x is one token, batch·sequence rows in all, and each row is width =
    // heads·head_width wide.
    const std::size_t tokens = std::size_t{sizes.batch} * sizes.sequence;
    const std::size_t width = std::size_t{sizes.heads} * sizes.head_width;
    const Matrix q = product(w["x"], w["wq"], tokens, width, width);
    const Matrix k = product(w["x"], w["wk"], tokens, width, width);
    const Matrix v = product(w["x"], w["wv"], tokens, width, width);
    Matrix attended(tokens * width);
    const std::size_t rows = sizes.sequence, hw = sizes.head_width;
    // Each of the batch·heads heads is a contiguous block of sequence×head_width values starting
    // at base, not a column slice of a token row.
    for (std::size_t head = 0; head < std::size_t{sizes.batch} * sizes.heads; ++head) {
        const std::size_t base = head * rows * hw;
        for (std::size_t i = 0; i < rows; ++i) {
            std::vector<double> weights(i + 1);
            // Starting below any real score makes the first comparison take weights[0].
            double maximum = -1e300, sum = 0;
            // Causal: query row i sees key rows 0..i only, so row 0 attends only to itself.
            for (std::size_t j = 0; j <= i; ++j) {
                double dot = 0;
                for (std::size_t d = 0; d < hw; ++d) {
                    dot += q[base + i * hw + d] * k[base + j * hw + d];
                }
                // Scaled by 1/√head_width; with head_width 8 that divides by about 2.83.
                weights[j] = dot / std::sqrt(double(hw));
                maximum = std::max(maximum, weights[j]);
            }
            for (double& weight : weights) {
                // Subtracting the row's maximum keeps each exp at most 1, so it cannot overflow.
                // The shift cancels in the division by sum.
                weight = std::exp(weight - maximum);
                sum += weight;
            }
            for (std::size_t d = 0; d < hw; ++d) {
                double out = 0;
                for (std::size_t j = 0; j <= i; ++j) {
                    out += weights[j] * v[base + j * hw + d];
                }
                // Dividing by sum makes each row's weights add to 1.
                attended[base + i * hw + d] = out / sum;
            }
        }
    }
    // The first residual: x plus the attention output projected through wo.
    const Matrix residual = plus(w["x"], product(attended, w["wo"], tokens, width, width));
    // b1 repeats along each token row, one value per hidden column.
    Matrix hidden = plus(product(residual, w["w1"], tokens, width, sizes.hidden), w["b1"]);
    for (double& h : hidden) {
        // The exact GELU, h·Φ(h), written with erf.
        h = 0.5 * h * (1 + std::erf(h / std::sqrt(2.0)));
    }
    const Matrix narrowed = plus(product(hidden, w["w2"], tokens, sizes.hidden, width), w["b2"]);
    // Two outputs, the block result then the residual, matched by index against the evaluator's
    // outputs.
    return {plus(residual, narrowed), residual};
}

TEST(Evaluate, RunsTheTransformerBlockExampleAsItsPlainForm) {
    // A sequence one past a key tile splits the attention's query and key tiles.
    const zel_examples::TransformerBlockSizes sizes{
        .batch = 2,
        .sequence = zel_codegen::eval::attention_key_tile + 1,
        .heads = 2,
        .head_width = 8,
        .hidden = 24};
    // With the key tile longer than the query tile, a sequence one past the key tile is longer
    // than one tile of either kind.
    static_assert(zel_codegen::eval::attention_key_tile > zel_codegen::eval::attention_query_tile);
    ComputeGraph graph;
    ASSERT_TRUE(zel_examples::build_transformer_block(graph, sizes).has_value());
    std::vector<NamedTensor> inputs;
    std::uint64_t seed = 100;
    // Each input gets its own seed, counting up from 100 in the graph's input order, and is bound
    // by its name.
    for (const GraphInput& input : graph.inputs()) {
        inputs.push_back({std::string(input.name), random_tensor(input.shape, seed++)});
    }
    const auto evaluation = evaluate(graph, std::span<const NamedTensor>(inputs));
    ASSERT_TRUE(evaluation.has_value()) << evaluation.error();
    const std::vector<Matrix> expected = plain_block(inputs, sizes);
    ASSERT_EQ(evaluation->values.size(), expected.size());
    for (std::size_t output = 0; output < expected.size(); ++output) {
        const std::vector<float> plain(expected[output].begin(), expected[output].end());
        // Float against double: each element may differ by 1e-5 plus 1e-5 of the expected value's
        // magnitude.
        expect_near_all(evaluation->values[output].values(), plain, 1e-5, 1e-5);
    }
}

}  // namespace
}  // namespace zel_eval_tests
