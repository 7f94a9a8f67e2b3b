// The evaluator on several threads: every task of a piece of work run once, on a slot of its own;
// the same results, bit for bit, on any number of threads; and evaluations running at once, each
// on threads of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "eval_test_support.hpp"
#include "transformer_block_graph.hpp"
#include "worker_pool.hpp"

namespace zel_eval_tests {
namespace {

using namespace zel_codegen::graph;
using zel_codegen::eval::EvalRequest;
using zel_codegen::eval::WorkerPool;

TEST(WorkerPool, RunsEveryTaskOnceOnASlotNoOtherTaskHoldsMeanwhile) {
    for (const std::uint32_t threads : {1u, 2u, 3u, 8u}) {
        WorkerPool pool(threads);
        // Fewer tasks than threads, then more: the pool grows, and a piece of few tasks uses
        // few slots even once there are more workers.
        for (const std::uint64_t count : {0u, 1u, 2u, 1000u, 3u}) {
            const std::uint32_t slots = pool.slots(count);
            std::vector<std::atomic<int>> runs(count);
            std::vector<std::atomic<int>> holders(slots);
            std::atomic<int> faults{0};
            pool.for_each(count, [&](std::uint64_t index, std::uint32_t slot) {
                if (slot >= slots || holders[slot].fetch_add(1) != 0) {
                    ++faults;
                    return;
                }
                ++runs[index];
                std::this_thread::yield();
                holders[slot].fetch_sub(1);
            });
            EXPECT_EQ(faults.load(), 0) << threads << " threads, " << count << " tasks";
            for (std::uint64_t index = 0; index < count; ++index) {
                EXPECT_EQ(runs[index].load(), 1) << "task " << index;
            }
        }
    }
}

// A graph with every kind of work split over threads: products split by rows and by columns, a
// causal attention of several query and key tiles with broadcast batch axes, a broadcast sum, a
// GELU, a ReLU, a transpose and a layer normalization, each of several pieces; and the transformer
// block example.
ComputeGraph split_work_graph() {
    ComputeGraph graph;
    const ValueId tall = *graph.host_input("tall", {1100, 40});
    const ValueId weight = *graph.host_input("weight", {40, 600});
    const ValueId wide = *graph.gemm_with_options(tall, weight, {});
    const ValueId query = *graph.host_input("query", {2, 1, 300, 16});
    const ValueId key = *graph.host_input("key", {1, 3, 600, 16});
    const ValueId value = *graph.host_input("value", {1, 3, 600, 8});
    const ValueId attended = *graph.flash_attention_with_options(query, key, value, {.causal = true});
    const ValueId bias = *graph.host_input("bias", {600});
    const ValueId biased = *graph.add(wide, bias);
    const ValueId activated = *graph.gelu(biased);
    const ValueId rectified = *graph.relu(biased);
    const ValueId turned = *graph.transpose(wide, {1, 0});
    const ValueId gain = *graph.host_input("gain", {600});
    const ValueId normalized = *graph.layer_norm(activated, gain, bias);
    for (const ValueId output : {wide, attended, activated, rectified, turned, normalized}) {
        EXPECT_TRUE(graph.mark_output(output));
    }
    EXPECT_TRUE(zel_examples::build_transformer_block(
        graph, {.batch = 2, .sequence = 160, .heads = 4, .head_width = 16, .hidden = 96}));
    return graph;
}

std::vector<Tensor> random_inputs(const ComputeGraph& graph) {
    std::vector<Tensor> inputs;
    std::uint64_t seed = 1;
    for (const GraphInput& input : graph.inputs()) {
        inputs.push_back(random_tensor(input.shape, seed++));
    }
    return inputs;
}

std::vector<std::vector<float>> evaluated(const ComputeGraph& graph,
                                          const std::vector<Tensor>& inputs,
                                          std::uint32_t threads) {
    auto evaluation =
        zel_codegen::eval::evaluate(graph, std::span<const Tensor>(inputs), {.threads = threads});
    EXPECT_TRUE(evaluation.has_value()) << evaluation.error();
    std::vector<std::vector<float>> outputs;
    if (evaluation) {
        for (const Tensor& output : evaluation->values) {
            outputs.push_back(values_of(output));
        }
    }
    return outputs;
}

TEST(Threads, GiveTheSameResultsBitForBitOnAnyCount) {
    const ComputeGraph graph = split_work_graph();
    const std::vector<Tensor> inputs = random_inputs(graph);
    const std::vector<std::vector<float>> one = evaluated(graph, inputs, 1);
    ASSERT_EQ(one.size(), 8u);
    for (const std::uint32_t threads : {2u, 3u, 7u, 0u}) {
        // Compared as floats: equal values, NaN nowhere (EXPECT_EQ on the vectors).
        EXPECT_EQ(evaluated(graph, inputs, threads), one) << threads << " threads";
    }
}

TEST(Threads, EvaluationsRunningAtOnceEachGetTheirOwnResults) {
    const ComputeGraph graph = split_work_graph();
    const std::vector<Tensor> inputs = random_inputs(graph);
    const std::vector<std::vector<float>> expected = evaluated(graph, inputs, 1);
    std::vector<std::vector<std::vector<float>>> results(3);
    std::vector<std::thread> callers;
    for (std::size_t caller = 0; caller < results.size(); ++caller) {
        callers.emplace_back([&, caller] {
            results[caller] = evaluated(graph, inputs, static_cast<std::uint32_t>(caller + 1));
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, expected);
    }
}

}  // namespace
}  // namespace zel_eval_tests
