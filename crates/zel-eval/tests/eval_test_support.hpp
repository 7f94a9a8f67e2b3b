#pragma once

// Helpers of the evaluator's tests: tensors from literal values, and seeded random ones.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "zel_codegen/eval.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_eval_tests {

using zel_codegen::eval::Tensor;
using zel_codegen::graph::TensorShape;

// An owned tensor of `shape` holding `values`.
inline Tensor tensor(TensorShape shape, std::vector<float> values) {
    auto made = Tensor::from_values(std::move(shape), values);
    EXPECT_TRUE(made.has_value()) << made.error();
    return *made;
}

// `count` values uniform in [low, high), the same for the same seed.
inline std::vector<float> random_values(std::uint64_t count, std::uint64_t seed, float low = -1.0f,
                                        float high = 1.0f) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<float> uniform(low, high);
    std::vector<float> values(count);
    for (float& value : values) {
        value = uniform(generator);
    }
    return values;
}

inline Tensor random_tensor(TensorShape shape, std::uint64_t seed) {
    const std::uint64_t count = shape.elements();
    return tensor(std::move(shape), random_values(count, seed));
}

inline std::vector<float> values_of(const Tensor& tensor) {
    return {tensor.values().begin(), tensor.values().end()};
}

// Evaluates `graph` on `inputs` by position and returns its outputs; fails the test on an error.
inline std::vector<Tensor> run(const zel_codegen::graph::ComputeGraph& graph,
                               const std::vector<Tensor>& inputs) {
    auto evaluation = zel_codegen::eval::evaluate(graph, std::span<const Tensor>(inputs));
    EXPECT_TRUE(evaluation.has_value()) << evaluation.error();
    return evaluation ? evaluation->values : std::vector<Tensor>{};
}

// Every element of `actual` within `absolute + relative * |expected|` of `expected`.
inline void expect_near_all(std::span<const float> actual, std::span<const float> expected,
                            double relative, double absolute) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t index = 0; index < actual.size(); ++index) {
        const double tolerance =
            absolute + relative * std::abs(static_cast<double>(expected[index]));
        ASSERT_NEAR(actual[index], expected[index], tolerance) << "at element " << index;
    }
}

}  // namespace zel_eval_tests
