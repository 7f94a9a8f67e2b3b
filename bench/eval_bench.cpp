// The evaluator against its matrix library, each a ratio in one run: every iteration times the
// evaluator and the floor it is held to, one after the other on the same buffers, and the counters
// compare the medians. The last argument of each benchmark is the OpenBLAS thread count; on one
// thread the regions are timed by the thread's processor time, on several by the wall clock.
//
//   eval_gemm/SHAPE/THREADS        one Gemm graph against one cblas_sgemm on the same buffers:
//                                  eval_gflops, blas_gflops, time_ratio (evaluator / BLAS)
//   eval_attention/HEADS/L/WIDTH/THREADS
//                                  FlashAttention over [HEADS, L, WIDTH], no mask, against its two
//                                  products by BLAS over whole score matrices: flop_rate_ratio
//                                  (BLAS time / evaluator time), and scratch_bytes, what the
//                                  evaluation held beyond its output, at L keys and at 8 L
//   eval_elementwise/KIND/THREADS
//                                  one element-wise operation (GELU, Add of two operands, Add of a
//                                  row broadcast, ReLU, LayerNorm over rows of 512, Transpose of
//                                  the two axes) over [4096, 1024] floats, against memcpy of the
//                                  operand on one thread: rate_ratio, the bytes read and written
//                                  per second by the evaluator over memcpy's
//   eval_block/BATCH/SEQ/THREADS   the transformer block against its matrix products alone:
//                                  time_ratio, block_ms, products_ms, peak_mb (what the evaluation
//                                  held at once, beyond its inputs)

#include <benchmark/benchmark.h>

#include <cblas.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "eval_workload.hpp"

namespace zel_bench {
namespace {

using zel_codegen::eval::evaluate;
using zel_codegen::eval::Evaluation;
using zel_codegen::eval::Tensor;
using namespace zel_codegen::graph;

struct GemmShape {
    TensorShape left;
    TensorShape right;
    GemmOptions options;
};

// The products of the transformer-stack workload, at batch 2 and sequence 128: the projections
// (a rank-2 weight shared by the batch) and the two per-head products of unfused attention.
const GemmShape gemm_shapes[] = {
    {{2, 128, 512}, {512, 512}, {}},     {{2, 128, 512}, {512, 2048}, {}},
    {{2, 128, 2048}, {2048, 512}, {}},   {{16, 128, 64}, {16, 128, 64}, {.transpose_right = true}},
    {{16, 128, 128}, {16, 128, 64}, {}},
};

std::vector<float> filled(std::uint64_t count, float value) {
    return std::vector<float>(count, value);
}

// The thread count in the benchmark's argument at `position`.
int use_threads(const benchmark::State& state, int position) {
    return static_cast<int>(state.range(position));
}

// Evaluates `graph` on `threads` threads.
auto evaluate_on(const ComputeGraph& graph, const std::vector<Tensor>& inputs, int threads) {
    return evaluate(graph, std::span<const Tensor>(inputs),
                    {.threads = static_cast<std::uint32_t>(threads)});
}

// Times `evaluated` and `floor` once each per iteration, after one untimed run of each, which
// takes the first touch of memory and the matrix library's start-up; returns their medians. The
// floor runs on OpenBLAS's own threads, as many as the evaluator's, told afresh each time: the
// evaluator runs the library on one thread per call.
template <class Evaluated, class Floor>
std::pair<double, double> alternate(benchmark::State& state, int threads, Evaluated&& evaluated,
                                    Floor&& floor) {
    evaluated();
    openblas_set_num_threads(threads);
    floor();
    std::vector<double> evaluator_seconds, floor_seconds;
    for (auto _ : state) {
        double start = region_seconds(threads);
        evaluated();
        evaluator_seconds.push_back(region_seconds(threads) - start);
        openblas_set_num_threads(threads);
        start = region_seconds(threads);
        floor();
        floor_seconds.push_back(region_seconds(threads) - start);
    }
    return {median(evaluator_seconds), median(floor_seconds)};
}

void eval_gemm(benchmark::State& state) {
    const GemmShape& shape = gemm_shapes[state.range(0)];
    const int threads = use_threads(state, 1);
    ComputeGraph graph;
    const ValueId a = *graph.host_input("a", shape.left);
    const ValueId b = *graph.host_input("b", shape.right);
    const ValueId product = *graph.gemm_with_options(a, b, shape.options);
    (void)graph.mark_output(product);
    const TensorShape& result = *graph.value_shape(product);
    const std::vector<float> left = filled(shape.left.elements(), 0.5f);
    const std::vector<float> right = filled(shape.right.elements(), 0.25f);
    const std::vector<Tensor> inputs = {*Tensor::view_of(shape.left, left),
                                        *Tensor::view_of(shape.right, right)};
    std::vector<float> out(result.elements());

    // The floor: what a caller of BLAS writes by hand, one call per batch matrix unless the
    // right operand is one matrix shared by the batch.
    const auto& l = shape.left.extents;
    const auto& r = shape.right.extents;
    const int inner = static_cast<int>(l[l.size() - 1]);
    const int columns =
        static_cast<int>(shape.options.transpose_right ? r[r.size() - 2] : r[r.size() - 1]);
    const int rows = static_cast<int>(l[l.size() - 2]);
    const int batch = static_cast<int>(result.elements() / (std::uint64_t(rows) * columns));
    const auto blas = [&] {
        const CBLAS_TRANSPOSE transpose = shape.options.transpose_right ? CblasTrans : CblasNoTrans;
        const int ldb = static_cast<int>(r[r.size() - 1]);
        if (r.size() == 2) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, transpose, batch * rows, columns, inner, 1.0f,
                        left.data(), inner, right.data(), ldb, 0.0f, out.data(), columns);
            return;
        }
        for (int index = 0; index < batch; ++index) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, transpose, rows, columns, inner, 1.0f,
                        left.data() + std::size_t(index) * rows * inner, inner,
                        right.data() + std::size_t(index) * inner * columns, ldb, 0.0f,
                        out.data() + std::size_t(index) * rows * columns, columns);
        }
    };
    const auto [evaluator, floor] = alternate(
        state, threads,
        [&] { benchmark::DoNotOptimize(evaluate_on(graph, inputs, threads)); }, blas);
    const double flops = 2.0 * batch * rows * columns * inner;
    state.counters["eval_gflops"] = flops / evaluator * 1e-9;
    state.counters["blas_gflops"] = flops / floor * 1e-9;
    state.counters["time_ratio"] = evaluator / floor;
}

ComputeGraph attention_graph(std::uint32_t heads, std::uint32_t queries, std::uint32_t keys,
                             std::uint32_t width) {
    ComputeGraph graph;
    const ValueId q = *graph.host_input("q", {heads, queries, width});
    const ValueId k = *graph.host_input("k", {heads, keys, width});
    const ValueId v = *graph.host_input("v", {heads, keys, width});
    (void)graph.mark_output(*graph.flash_attention_with_options(q, k, v, {}));
    return graph;
}

// What evaluating attention over `keys` keys holds beyond its output.
std::uint64_t attention_scratch(std::uint32_t heads, std::uint32_t queries, std::uint32_t keys,
                                std::uint32_t width, int threads) {
    const ComputeGraph graph = attention_graph(heads, queries, keys, width);
    const std::vector<std::vector<float>> values = block_inputs(graph, 3);
    const std::vector<Tensor> inputs = input_views(graph, values);
    const auto evaluation = evaluate_on(graph, inputs, threads);
    return evaluation->peak_bytes - evaluation->values[0].values().size_bytes();
}

void eval_attention(benchmark::State& state) {
    const auto heads = static_cast<std::uint32_t>(state.range(0));
    const auto length = static_cast<std::uint32_t>(state.range(1));
    const auto width = static_cast<std::uint32_t>(state.range(2));
    const int threads = use_threads(state, 3);
    const ComputeGraph graph = attention_graph(heads, length, length, width);
    const std::vector<std::vector<float>> values = block_inputs(graph, 1);
    const std::vector<Tensor> inputs = input_views(graph, values);
    std::vector<float> scores(std::size_t{length} * length);
    std::vector<float> out(values[0].size());
    const int rows = static_cast<int>(length), columns = static_cast<int>(width);
    const std::size_t head = std::size_t{length} * width;
    const float scale = 1.0f / std::sqrt(static_cast<float>(width));
    const auto blas = [&] {
        for (std::uint32_t index = 0; index < heads; ++index) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, rows, columns, scale,
                        values[0].data() + index * head, columns, values[1].data() + index * head,
                        columns, 0.0f, scores.data(), rows);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, columns, rows, 1.0f,
                        scores.data(), rows, values[2].data() + index * head, columns, 0.0f,
                        out.data() + index * head, columns);
        }
    };
    const auto [evaluator, floor] = alternate(
        state, threads, [&] { benchmark::DoNotOptimize(evaluate_on(graph, inputs, threads)); },
        blas);
    const double flops = 4.0 * heads * static_cast<double>(length) * length * width;
    state.counters["eval_gflops"] = flops / evaluator * 1e-9;
    state.counters["blas_gflops"] = flops / floor * 1e-9;
    state.counters["flop_rate_ratio"] = floor / evaluator;
    state.counters["scratch_bytes"] =
        static_cast<double>(attention_scratch(heads, length, length, width, threads));
    state.counters["scratch_bytes_8x_keys"] =
        static_cast<double>(attention_scratch(heads, length, 8 * length, width, threads));
}

// The element-wise kinds of eval_elementwise, in the order of its argument.
enum class Elementwise { gelu, add, add_row, relu, layer_norm, transpose };

// One element-wise operation over [4096, 1024] floats (16 MiB, past the last-level cache).
ComputeGraph elementwise_graph(Elementwise kind) {
    ComputeGraph graph;
    const TensorShape shape{4096, 1024};
    const ValueId x = *graph.host_input("x", shape);
    const auto result = [&]() -> ValueId {
        switch (kind) {
            case Elementwise::gelu:
                return *graph.gelu(x);
            case Elementwise::add:
                return *graph.add(x, *graph.host_input("y", shape));
            case Elementwise::add_row:
                return *graph.add(x, *graph.host_input("bias", {1024}));
            case Elementwise::relu:
                return *graph.relu(x);
            case Elementwise::layer_norm: {
                const ValueId rows = *graph.view(x, {8192, 512});
                return *graph.layer_norm(rows, *graph.host_input("scale", {512}),
                                         *graph.host_input("bias", {512}));
            }
            case Elementwise::transpose:
                return *graph.transpose(x, {1, 0});
        }
        return x;
    }();
    (void)graph.mark_output(result);
    return graph;
}

void eval_elementwise(benchmark::State& state) {
    const auto kind = static_cast<Elementwise>(state.range(0));
    const int threads = use_threads(state, 1);
    const ComputeGraph graph = elementwise_graph(kind);
    const std::vector<std::vector<float>> values = block_inputs(graph, 1);
    const std::vector<Tensor> inputs = input_views(graph, values);
    // The evaluator reads every operand once and writes the result once; memcpy reads and
    // writes the first operand.
    double evaluator_bytes = static_cast<double>(values[0].size() * sizeof(float));
    for (const std::vector<float>& operand : values) {
        evaluator_bytes += static_cast<double>(operand.size() * sizeof(float));
    }
    std::vector<float> copy(values[0].size());
    const double copy_bytes = 2.0 * static_cast<double>(copy.size() * sizeof(float));
    const auto [evaluator, floor] = alternate(
        state, threads, [&] { benchmark::DoNotOptimize(evaluate_on(graph, inputs, threads)); },
        [&] {
            std::memcpy(copy.data(), values[0].data(), copy.size() * sizeof(float));
            benchmark::ClobberMemory();
        });
    state.counters["eval_gbps"] = evaluator_bytes / evaluator * 1e-9;
    state.counters["memcpy_gbps"] = copy_bytes / floor * 1e-9;
    state.counters["rate_ratio"] = (evaluator_bytes / evaluator) / (copy_bytes / floor);
}

void eval_block(benchmark::State& state) {
    const BlockShape shape{static_cast<std::uint32_t>(state.range(0)),
                           static_cast<std::uint32_t>(state.range(1))};
    const int threads = use_threads(state, 2);
    const ComputeGraph graph = block_graph(shape);
    const std::vector<std::vector<float>> values = block_inputs(graph, 1);
    const std::vector<Tensor> inputs = input_views(graph, values);
    BlockProducts products(shape, graph, inputs);
    std::uint64_t peak = 0;
    const auto [evaluator, floor] = alternate(
        state, threads,
        [&] {
            const auto evaluation = evaluate_on(graph, inputs, threads);
            peak = evaluation->peak_bytes;
        },
        [&] { products.run(); });
    state.counters["block_ms"] = evaluator * 1e3;
    state.counters["products_ms"] = floor * 1e3;
    state.counters["time_ratio"] = evaluator / floor;
    state.counters["products_gflops"] = products.flops() / floor * 1e-9;
    state.counters["peak_mb"] = static_cast<double>(peak) / (1 << 20);
}

void gemm_arguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"shape", "threads"});
    for (const int threads : {1, 2}) {
        for (std::size_t shape = 0; shape < std::size(gemm_shapes); ++shape) {
            benchmark->Args({static_cast<std::int64_t>(shape), threads});
        }
    }
}

BENCHMARK(eval_gemm)->Apply(gemm_arguments)->Unit(benchmark::kMillisecond)->UseRealTime();
// Attention at sequence lengths 128 to 4096 and head widths 64 and 128, over heads * L = 8192
// query rows, so that every case does a like amount of work.
void attention_arguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"heads", "L", "width", "threads"});
    for (const int threads : {1, 2}) {
        for (const int width : {64, 128}) {
            for (const int length : {128, 512, 2048, 4096}) {
                benchmark->Args({8192 / length, length, width, threads});
            }
        }
    }
}

BENCHMARK(eval_attention)
    ->Apply(attention_arguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(eval_elementwise)
    ->ArgNames({"kind", "threads"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(eval_block)
    ->ArgNames({"batch", "seq", "threads"})
    ->ArgsProduct({{1, 8}, {128, 512}, {1, 2}})
    ->MinTime(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace zel_bench

BENCHMARK_MAIN();
