// The transformer-stack workload at 10 to 100000 layers, three ways: appending the operations to
// a graph that already holds the leaves, building the whole stack from an empty graph, and the
// floor, which computes the same result shapes with the shape rules alone and stores nothing.
//
// Each timed region has a clock of its own (manual time, the thread's processor time), so that
// preparing the leaves and destroying the graph stay outside it. Counters:
//   us_per_layer        microseconds per layer in the timed region
//   allocs_per_append   heap allocations in the timed region per builder request
//   bytes_per_layer     heap bytes the finished graph holds, per layer
// Before timing, every shape of the stack is checked, and the refusal of layer 1's w2 of
// [2049, 512].

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_counter.hpp"
#include "thread_clock.hpp"
#include "workload.hpp"

namespace zel_bench {
namespace {

std::size_t layer_count(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0));
}

// What the timed regions of a run added up to.
struct Totals {
    double seconds = 0;
    std::uint64_t allocations = 0;

    // Runs `region` under the clock and the allocation count, and returns its result.
    template <class Region>
    auto measure(Region&& region) {
        const std::uint64_t allocations_before = heap_use().allocations;
        const double start = thread_seconds();
        auto result = region();
        const double stop = thread_seconds();
        allocations += heap_use().allocations - allocations_before;
        seconds += stop - start;
        return result;
    }
};

// Stops the run before it is timed when the stack it would build is wrong.
bool stack_is_sound(benchmark::State& state) {
    if (auto fault = check_stack(layer_count(state))) {
        state.SkipWithError(fault->c_str());
        return false;
    }
    return true;
}

void report(benchmark::State& state, const Totals& totals, std::size_t requests_per_run) {
    const auto runs = static_cast<double>(state.iterations());
    const auto layers = static_cast<double>(layer_count(state));
    state.counters["us_per_layer"] = totals.seconds * 1e6 / runs / layers;
    state.counters["allocs_per_append"] =
        static_cast<double>(totals.allocations) / runs / static_cast<double>(requests_per_run);
}

void stack_prebuilt_leaves(benchmark::State& state) {
    const std::size_t layers = layer_count(state);
    if (!stack_is_sound(state)) {
        return;
    }
    Totals totals;
    LayerValues values;
    for (auto _ : state) {
        ComputeGraph graph;
        auto input = add_input(graph);
        const std::vector<ValueId> leaves = add_weights(graph, layers);
        const double seconds_before = totals.seconds;
        const bool built = totals.measure([&] {
            for (std::size_t layer = 0; layer < layers && input; ++layer) {
                input = append_layer(graph, *input, &leaves[layer * weights_per_layer], values);
            }
            return input.has_value();
        });
        state.SetIterationTime(totals.seconds - seconds_before);
        if (!built) {
            state.SkipWithError("a layer was refused");
            return;
        }
    }
    report(state, totals, operations_per_layer * layers);
}

void stack_from_empty(benchmark::State& state) {
    const std::size_t layers = layer_count(state);
    if (!stack_is_sound(state)) {
        return;
    }
    Totals totals;
    for (auto _ : state) {
        ComputeGraph graph;
        const double seconds_before = totals.seconds;
        const bool built = totals.measure([&] { return build_stack(graph, layers).has_value(); });
        state.SetIterationTime(totals.seconds - seconds_before);
        if (!built) {
            state.SkipWithError("a layer was refused");
            return;
        }
    }
    report(state, totals, 1 + (weights_per_layer + operations_per_layer) * layers);

    // What the finished graph holds, measured on one more build.
    const std::uint64_t live_before = heap_use().live_bytes;
    ComputeGraph graph;
    benchmark::DoNotOptimize(build_stack(graph, layers));
    state.counters["bytes_per_layer"] =
        static_cast<double>(heap_use().live_bytes - live_before) / static_cast<double>(layers);
}

void stack_rules_only(benchmark::State& state) {
    const std::size_t layers = layer_count(state);
    const std::vector<std::array<TensorShape, weights_per_layer>> weights(layers, weight_shapes());
    // Each layer's results go to the array its input is not in.
    std::array<std::array<TensorShape, operations_per_layer>, 2> results;
    Totals totals;
    for (auto _ : state) {
        const double seconds_before = totals.seconds;
        const bool inferred = totals.measure([&] {
            const TensorShape* input = &model_shape();
            for (std::size_t layer = 0; layer < layers; ++layer) {
                auto& layer_results = results[layer % 2];
                if (!layer_shapes(*input, weights[layer], layer_results)) {
                    return false;
                }
                input = &layer_results.back();
            }
            return true;
        });
        state.SetIterationTime(totals.seconds - seconds_before);
        if (!inferred) {
            state.SkipWithError("a layer was refused");
            return;
        }
    }
    if (results[0] != result_shapes() || results[1] != result_shapes()) {
        state.SkipWithError("the rules inferred shapes that are not the workload's");
        return;
    }
    report(state, totals, operations_per_layer * layers);
}

void layer_counts(benchmark::internal::Benchmark* benchmark) {
    for (const std::int64_t layers : {10, 100, 1000, 10000, 100000}) {
        benchmark->Arg(layers);
    }
    benchmark->ArgName("L")->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(stack_prebuilt_leaves)->Apply(layer_counts);
BENCHMARK(stack_from_empty)->Apply(layer_counts);
BENCHMARK(stack_rules_only)->Apply(layer_counts);

}  // namespace
}  // namespace zel_bench

BENCHMARK_MAIN();
