// Each builder request on its own, repeated in batches of 1024, on a small graph and on a graph of
// a million values; and a refused request, which must cost no more than an accepted one and leave
// nothing allocated behind. Counters, per request:
//   ns_per_request      processor time of the thread in the timed batches
//   allocs_per_request  heap allocations, kept or not
//   kept_bytes          heap bytes still held after the batch (what the graph grew by)
//
// The small graph is a fresh one of four leaves per batch, so its timing includes the growth of
// the graph's tables from that size. The large graph holds the transformer stack of 61681 layers,
// 1048582 values, just past a doubling of every table: its batches append inside one growth cycle
// and are timed without any reallocation, which the workload benchmarks count instead.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "allocation_counter.hpp"
#include "thread_clock.hpp"
#include "workload.hpp"

namespace zel_bench {
namespace {

using zel_codegen::graph::AttentionOptions;
using zel_codegen::graph::GemmOptions;

constexpr std::int64_t batch = 1024;
constexpr std::size_t large_graph_layers = 61681;
// Batches the large graph takes before it is rebuilt; every table has room for them all.
constexpr std::int64_t large_graph_batches = 128;

enum class Request { host_input, parameter, view, gemm, flash_attention, refused_gemm };

// The leaves the requests read.
struct Operands {
    ValueId model;     // [2, 128, 512]
    ValueId weight;    // [512, 512]
    ValueId heads;     // [16, 128, 64]
    ValueId too_tall;  // [2049, 512], which no [.., 512] operand multiplies
};

Operands add_operands(ComputeGraph& graph) {
    return {*graph.host_input("x", model_shape()), *graph.parameter("w", {512, 512}),
            *graph.host_input("heads", {16, 128, 64}), *graph.parameter("w2", {2049, 512})};
}

Expected<ValueId, GraphError> send(ComputeGraph& graph, Request request, const Operands& operands) {
    switch (request) {
        case Request::host_input:
            return graph.host_input("x", model_shape());
        case Request::parameter:
            return graph.parameter("w", {512, 512});
        case Request::view:
            return graph.view(operands.model, {16, 128, 64});
        case Request::gemm:
            return graph.gemm_with_options(operands.model, operands.weight, GemmOptions{});
        case Request::flash_attention:
            return graph.flash_attention_with_options(operands.heads, operands.heads,
                                                      operands.heads, AttentionOptions{});
        case Request::refused_gemm:
            return graph.gemm_with_options(operands.model, operands.too_tall, GemmOptions{});
    }
    return graph.view(operands.model, {});
}

// What the timed batches of a run added up to.
struct Totals {
    double seconds = 0;
    std::uint64_t allocations = 0;
    std::uint64_t kept_bytes = 0;
    std::int64_t requests = 0;
};

// Sends one timed batch; false if a request had the other outcome than the one expected.
bool send_batch(benchmark::State& state, ComputeGraph& graph, Request request,
                const Operands& operands, Totals& totals) {
    const bool refusal_expected = request == Request::refused_gemm;
    bool as_expected = true;
    const HeapUse before = heap_use();
    const double start = thread_seconds();
    for (std::int64_t index = 0; index < batch; ++index) {
        const auto result = send(graph, request, operands);
        as_expected &= result.has_value() != refusal_expected;
        benchmark::DoNotOptimize(result);
    }
    const double seconds = thread_seconds() - start;
    const HeapUse after = heap_use();
    state.SetIterationTime(seconds);
    totals.seconds += seconds;
    totals.allocations += after.allocations - before.allocations;
    totals.kept_bytes += after.live_bytes - before.live_bytes;
    totals.requests += batch;
    return as_expected;
}

void report(benchmark::State& state, const Totals& totals) {
    const auto requests = static_cast<double>(totals.requests);
    state.counters["ns_per_request"] = totals.seconds * 1e9 / requests;
    state.counters["allocs_per_request"] = static_cast<double>(totals.allocations) / requests;
    state.counters["kept_bytes"] = static_cast<double>(totals.kept_bytes) / requests;
}

void on_small_graph(benchmark::State& state, Request request) {
    Totals totals;
    for (auto _ : state) {
        ComputeGraph graph;
        const Operands operands = add_operands(graph);
        if (!send_batch(state, graph, request, operands, totals)) {
            state.SkipWithError("a request had an unexpected outcome");
            return;
        }
    }
    report(state, totals);
}

void on_large_graph(benchmark::State& state, Request request) {
    auto graph = std::make_unique<ComputeGraph>();
    if (!build_stack(*graph, large_graph_layers)) {
        state.SkipWithError("the stack was refused");
        return;
    }
    const Operands operands = add_operands(*graph);
    Totals totals;
    for (auto _ : state) {
        if (!send_batch(state, *graph, request, operands, totals)) {
            state.SkipWithError("a request had an unexpected outcome");
            return;
        }
    }
    report(state, totals);
}

struct NamedRequest {
    const char* name;
    Request request;
};

constexpr NamedRequest requests[] = {
    {"host_input", Request::host_input},
    {"parameter", Request::parameter},
    {"view", Request::view},
    {"gemm", Request::gemm},
    {"flash_attention", Request::flash_attention},
    {"refused_gemm", Request::refused_gemm},
};

[[maybe_unused]] const bool registered = [] {
    for (const NamedRequest& each : requests) {
        benchmark::RegisterBenchmark((std::string("on_small_graph/") + each.name).c_str(),
                                     on_small_graph, each.request)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("on_large_graph/") + each.name).c_str(),
                                     on_large_graph, each.request)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(large_graph_batches);
    }
    return true;
}();

}  // namespace
}  // namespace zel_bench
