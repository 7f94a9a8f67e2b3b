#pragma once

// The evaluator's benchmark workloads: one transformer block of width 512 (8 heads of 64, an MLP
// of 2048) at a batch and sequence length, its inputs, and the floor it is held to: the block's
// matrix products alone, each one cblas_sgemm call on buffers of the same shapes.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "thread_clock.hpp"
#include "zel_codegen/eval.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_bench {

// OpenBLAS's own entry (not CBLAS): how many threads its calls use.
extern "C" void openblas_set_num_threads(int threads);
// The name of the kernel family OpenBLAS chose for this processor (or was told to use).
extern "C" char* openblas_get_corename();

// The clock of a timed region: on one thread, the calling thread's processor time, which the
// other processes of a shared machine do not inflate (OpenBLAS then computes on the calling
// thread); on several, the wall clock, since OpenBLAS's own threads do the work.
inline double region_seconds(int threads) noexcept {
    if (threads == 1) {
        return thread_seconds();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The middle of `samples` (the upper middle for an even count).
double median(std::vector<double> samples);

struct BlockShape {
    std::uint32_t batch;
    std::uint32_t sequence;
};

inline constexpr std::uint32_t block_heads = 8;
inline constexpr std::uint32_t block_head_width = 64;
inline constexpr std::uint32_t block_width = block_heads * block_head_width;
inline constexpr std::uint32_t block_hidden = 2048;

zel_codegen::graph::ComputeGraph block_graph(BlockShape shape);

// Values for each input of `graph`, in inputs() order: uniform in [-scale, scale) with scale
// 1/sqrt(fan-in) for the weights and 1 for the host input, so the block's values stay of order 1.
std::vector<std::vector<float>> block_inputs(const zel_codegen::graph::ComputeGraph& graph,
                                             std::uint64_t seed);

// Views of `values` under `graph`'s input shapes.
std::vector<zel_codegen::eval::Tensor> input_views(const zel_codegen::graph::ComputeGraph& graph,
                                                   const std::vector<std::vector<float>>& values);

// The block's matrix products with BLAS alone, on the block's own inputs and on buffers of their
// results' shapes allocated once: the four projections of width 512, the two of the MLP, and per
// head the two products of attention over the whole score matrix. Each product reads the operands
// the block's reads (its own weight matrix, not a shared one), so that memory is touched as in the
// block.
class BlockProducts {
  public:
    // `inputs` are the block graph's inputs, in inputs() order; they must outlive the products.
    BlockProducts(BlockShape shape, const zel_codegen::graph::ComputeGraph& graph,
                  std::span<const zel_codegen::eval::Tensor> inputs);
    // Runs every product once.
    void run();
    // Floating-point operations of one run().
    double flops() const;

  private:
    const float* input(const std::string& name) const;

    BlockShape shape_;
    const zel_codegen::graph::ComputeGraph& graph_;
    std::span<const zel_codegen::eval::Tensor> inputs_;
    std::vector<float> q_, k_, v_, attended_, projected_, widened_, narrowed_, scores_;
};

}  // namespace zel_bench
