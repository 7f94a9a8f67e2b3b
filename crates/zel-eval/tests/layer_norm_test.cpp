#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "eval_test_support.hpp"

namespace zel_eval_tests {
namespace {

using namespace zel_codegen::graph;

// Normalizes `x` over its axes from `options.axis` on, with `scale` and `bias` as inputs too.
// With `through_relu`, x reaches the normalization as the result of a ReLU, so that the
// normalization may write its result over x's elements.
Tensor run_layer_norm(const Tensor& x, const Tensor& scale, const Tensor& bias,
                      LayerNormOptions options, bool through_relu = false) {
    ComputeGraph graph;
    ValueId input = *graph.host_input("x", x.shape());
    const ValueId gain = *graph.parameter("scale", scale.shape());
    const ValueId shift = *graph.parameter("bias", bias.shape());
    if (through_relu) {
        input = *graph.relu(input);
    }
    const auto normalized = graph.layer_norm_with_options(input, gain, shift, options);
    EXPECT_TRUE(normalized.has_value()) << normalized.error();
    EXPECT_TRUE(graph.mark_output(*normalized).has_value());
    const std::vector<Tensor> outputs = run(graph, {x, scale, bias});
    return outputs.empty() ? Tensor() : outputs[0];
}

TEST(EvaluateLayerNorm, ScalesAndShiftsEachNormalizedRow) {
    // Each row is {-1, 1} around its own mean: mean 0 and 10, population variance 1.
    const Tensor x = tensor({2, 2}, {-1, 1, 9, 11});
    const Tensor result =
        run_layer_norm(x, tensor({2}, {2, 3}), tensor({2}, {10, 20}), LayerNormOptions{});
    const float unit = static_cast<float>(1 / std::sqrt(1 + 1e-5));
    expect_near_all(result.values(),
                    std::vector<float>{10 - 2 * unit, 20 + 3 * unit, 10 - 2 * unit, 20 + 3 * unit},
                    1e-7, 0);

    // Over both axes the whole tensor is one row: mean 5, variance 26 + 1e-5 with epsilon.
    const Tensor whole =
        run_layer_norm(x, tensor({2, 2}, {1, 1, 1, 1}), tensor({2, 2}, {0, 0, 0, 0}),
                       {.axis = 0, .epsilon = 1e-5f});
    const double deviation = std::sqrt(26 + double{1e-5f});
    expect_near_all(
        whole.values(),
        std::vector<float>{static_cast<float>(-6 / deviation), static_cast<float>(-4 / deviation),
                           static_cast<float>(4 / deviation), static_cast<float>(6 / deviation)},
        1e-7, 0);
    // One element a row: every output is its bias.
    EXPECT_EQ(values_of(run_layer_norm(tensor({3, 1}, {7, -7, 1e30f}), tensor({1}, {5}),
                                       tensor({1}, {0.5f}), {})),
              (std::vector<float>{0.5f, 0.5f, 0.5f}));
    EXPECT_TRUE(
        run_layer_norm(tensor({0, 4}, {}), tensor({4}, {1, 1, 1, 1}), tensor({4}, {0, 0, 0, 0}), {})
            .values()
            .empty());
}

// The same formula in double precision, from the same float inputs: row by row, the mean, the
// population variance about it, then (x - mean) / sqrt(variance + epsilon) * scale + bias.
std::vector<double> layer_norm_in_double(const Tensor& x, const Tensor& scale, const Tensor& bias,
                                         double epsilon) {
    const std::size_t row = scale.values().size();
    std::vector<double> result;
    for (std::size_t first = 0; first < x.values().size(); first += row) {
        double sum = 0;
        for (std::size_t at = 0; at < row; ++at) {
            sum += x.values()[first + at];
        }
        const double mean = sum / static_cast<double>(row);
        double squares = 0;
        for (std::size_t at = 0; at < row; ++at) {
            squares += (x.values()[first + at] - mean) * (x.values()[first + at] - mean);
        }
        const double deviation = std::sqrt(squares / static_cast<double>(row) + epsilon);
        for (std::size_t at = 0; at < row; ++at) {
            result.push_back((x.values()[first + at] - mean) / deviation * scale.values()[at] +
                             bias.values()[at]);
        }
    }
    return result;
}

// Rows from 1 to 65,536 elements whose mean is 1e4 times their spread, at spreads from 1e-3 to
// 1e3: every output within 1e-6 · max(1, |y|) of the double-precision result, whether the
// normalization writes to fresh storage or over its input.
TEST(EvaluateLayerNorm, HoldsToDoublePrecisionWhereTheMeanDwarfsTheSpread) {
    struct Case {
        TensorShape shape;
        std::int32_t axis;
    };
    const Case cases[] = {
        {{4, 1}, -1},    {{3, 2}, -1},      {{3, 7}, -1},     {{2, 3, 64}, -1},
        {{3, 1000}, -1}, {{2, 4, 1024}, 1}, {{2, 65536}, -1}, {{65536}, 0},
    };
    std::uint64_t seed = 0;
    for (const Case& c : cases) {
        for (const double spread : {1e-3, 1.0, 1e3}) {
            for (const bool in_place : {false, true}) {
                const double mean = 1e4 * spread;
                const std::uint64_t count = c.shape.elements();
                const auto first = static_cast<std::size_t>(
                    c.axis < 0 ? c.axis + static_cast<std::int64_t>(c.shape.rank()) : c.axis);
                const TensorShape row_shape(
                    Extents(c.shape.extents.begin() + first, c.shape.extents.end()));
                const Tensor x =
                    tensor(c.shape, random_values(count, ++seed, static_cast<float>(mean - spread),
                                                  static_cast<float>(mean + spread)));
                const Tensor scale = tensor(row_shape, random_values(row_shape.elements(), ++seed));
                const Tensor bias = tensor(row_shape, random_values(row_shape.elements(), ++seed));
                const LayerNormOptions options{.axis = c.axis};
                const Tensor result = run_layer_norm(x, scale, bias, options, in_place);
                const std::vector<double> expected =
                    layer_norm_in_double(x, scale, bias, options.epsilon);
                SCOPED_TRACE(to_string(c.shape) + " axis " + std::to_string(c.axis) + " spread " +
                             std::to_string(spread) + (in_place ? " in place" : ""));
                ASSERT_EQ(result.values().size(), expected.size());
                for (std::size_t at = 0; at < expected.size(); ++at) {
                    ASSERT_NEAR(result.values()[at], expected[at],
                                1e-6 * std::max(1.0, std::abs(expected[at])))
                        << "at element " << at;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zel_eval_tests
