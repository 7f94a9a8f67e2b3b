/*
 * Tests how `repeat` threads values through iterations. Each iteration's yields become the next
 * one's carried arguments, and invariant values are read unchanged every time. An iterated
 * sequence hands over one member per iteration, repeats nest, and evaluation frees each
 * iteration's values. Every test builds a graph, marks its outputs and runs it. Inputs are passed
 * in the order the graph declared its host inputs and parameters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "eval_test_support.hpp"

namespace zel_eval_tests {
namespace {

using namespace zel_codegen::graph;
using Yields = zel_codegen::Expected<std::vector<ValueId>, GraphError>;

// Inputs run in declaration order: x, w, then b0, b1 and b2, the sequence's members.
TEST(EvaluateRepeat, CarriesYieldsKeepsInvariantsAndTakesOneMemberPerIteration) {
    // x <- x . w + b_i for i = 0, 1, 2, with w = [[1, 1], [0, 1]]:
    // [1, 2] -> [1, 3] + [1, 0] -> [2, 5] + [0, 1] -> [2, 8] + [10, 10] = [12, 18].
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {1, 2});
    const ValueId w = *graph.parameter("w", {2, 2});
    std::vector<ValueId> biases;
    for (const char* name : {"b0", "b1", "b2"}) {
        biases.push_back(*graph.parameter(name, {2}));
    }
    // Member i of the sequence is the iterated value in iteration i, so the count of 3 matches its
    // three members.
    const ValueSequenceId sequence = *graph.value_sequence("biases", biases);
    const auto results =
        graph.repeat({.count = 3, .carried = {x}, .invariant = {w}, .iterated = {sequence}},
                     [](RepeatBody& body) -> Yields {
                         const ValueId product =
                             *body.gemm_with_options(body.carried()[0], body.invariant()[0], {});
                         // The body yields one value per carried value, in the same order.
                         return std::vector{*body.add(product, body.iterated()[0])};
                     });
    ASSERT_TRUE(results.has_value()) << results.error();
    ASSERT_TRUE(graph.mark_output((*results)[0]).has_value());
    const std::vector<Tensor> outputs =
        run(graph, {tensor({1, 2}, {1, 2}), tensor({2, 2}, {1, 1, 0, 1}), tensor({2}, {1, 0}),
                    tensor({2}, {0, 1}), tensor({2}, {10, 10})});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(values_of(outputs[0]), (std::vector<float>{12, 18}));
}

// The trace runs (1, 1) → (1, 2) → (2, 3) → (3, 5) → (5, 8) → (8, 13).
TEST(EvaluateRepeat, HandsEachYieldToTheNextIterationsArgument) {
    // (a, b) <- (b, a + b), five times from (1, 1): (8, 13). A yield may be an argument itself.
    ComputeGraph graph;
    const ValueId a = *graph.host_input("a", {1});
    const ValueId b = *graph.host_input("b", {1});
    const auto results =
        graph.repeat({.count = 5, .carried = {a, b}}, [](RepeatBody& body) -> Yields {
            // The first yield is an argument passed through unchanged, with no operation on it.
            return std::vector{body.carried()[1], *body.add(body.carried()[0], body.carried()[1])};
        });
    ASSERT_TRUE(results.has_value()) << results.error();
    for (const ValueId result : *results) {
        ASSERT_TRUE(graph.mark_output(result).has_value());
    }
    const std::vector<Tensor> outputs = run(graph, {tensor({1}, {1}), tensor({1}, {1})});
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(values_of(outputs[0]), std::vector<float>{8});
    EXPECT_EQ(values_of(outputs[1]), std::vector<float>{13});
}

// With x = 0, t = 1 and 10, s = 100 and 1000: iteration 0 gives 0 + 1 + 10 + 100 = 111, and
// iteration 1 gives 111 + 11 + 1000 = 1122.
TEST(EvaluateRepeat, NestedRepeatsIterateTheGraphsSequences) {
    // Outer iteration i: x <- (x + t0 + t1) + s_i, so x = 2 (t0 + t1) + s0 + s1 = 1122.
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {1});
    const ValueId t0 = *graph.parameter("t0", {1});
    const ValueId t1 = *graph.parameter("t1", {1});
    const ValueId s0 = *graph.parameter("s0", {1});
    const ValueId s1 = *graph.parameter("s1", {1});
    const ValueSequenceId inner = *graph.value_sequence("t", {t0, t1});
    const ValueSequenceId outer = *graph.value_sequence("s", {s0, s1});
    const auto results = graph.repeat(
        {.count = 2, .carried = {x}, .iterated = {outer}}, [inner](RepeatBody& body) -> Yields {
            const auto summed = body.repeat(
                {.count = 2, .carried = {body.carried()[0]}, .iterated = {inner}},
                [](RepeatBody& nested) -> Yields {
                    return std::vector{*nested.add(nested.carried()[0], nested.iterated()[0])};
                });
            return std::vector{*body.add((*summed)[0], body.iterated()[0])};
        });
    ASSERT_TRUE(results.has_value()) << results.error();
    ASSERT_TRUE(graph.mark_output((*results)[0]).has_value());
    const std::vector<Tensor> outputs =
        run(graph, {tensor({1}, {0}), tensor({1}, {1}), tensor({1}, {10}), tensor({1}, {100}),
                    tensor({1}, {1000})});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(values_of(outputs[0]), std::vector<float>{1122});
}

TEST(EvaluateRepeat, ReleasesEachIterationsValues) {
    // Each iteration makes two [64, 64] products, each from the one before; however many
    // iterations run, two are held at once: the one being read and the one being written.
    std::vector<std::uint64_t> peaks;
    // The same graph is run at three iteration counts, so any growth of peak memory with the count
    // shows up in `peaks`.
    for (const std::uint32_t count : {1u, 2u, 12u}) {
        ComputeGraph graph;
        const ValueId x = *graph.host_input("x", {64, 64});
        const ValueId w = *graph.parameter("w", {64, 64});
        const auto results = graph.repeat(
            {.count = count, .carried = {x}, .invariant = {w}}, [](RepeatBody& body) -> Yields {
                const ValueId product =
                    *body.gemm_with_options(body.carried()[0], body.invariant()[0], {});
                return std::vector{*body.gemm_with_options(product, body.invariant()[0], {})};
            });
        ASSERT_TRUE(graph.mark_output((*results)[0]).has_value());
        const std::vector<Tensor> inputs = {random_tensor({64, 64}, 1), random_tensor({64, 64}, 2)};
        const auto evaluation = zel_codegen::eval::evaluate(graph, std::span<const Tensor>(inputs));
        ASSERT_TRUE(evaluation.has_value()) << evaluation.error();
        peaks.push_back(evaluation->peak_bytes);
    }
    // A [64, 64] float matrix is 16384 bytes. The expected peak of 32768 bytes for 1, 2 and 12
    // iterations alike holds only if each iteration's values are freed before the next allocates.
    const std::uint64_t matrix = 64 * 64 * sizeof(float);
    EXPECT_EQ(peaks, (std::vector<std::uint64_t>{2 * matrix, 2 * matrix, 2 * matrix}));
}

}  // namespace
}  // namespace zel_eval_tests
