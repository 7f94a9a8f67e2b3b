#pragma once

#include "worker_pool.hpp"
#include "zel_codegen/eval/tensor.hpp"
#include "zel_codegen/graph/options.hpp"

namespace zel_codegen::eval {

// Layer normalization: every row of `x` over the normalized axes (those from the options' axis
// on) becomes (x - mean) / sqrt(variance + epsilon) * scale + bias, with the row's mean and
// population variance, `scale` and `bias` holding one element per element of a row. Accumulated
// in double precision, so that each output is within 1e-6 · max(1, |y|) of the same formula in
// double precision even where a row's mean is far larger than its spread. Writes every element of
// `out`, which holds x's elements and may be x's own storage. The rows are spread over `pool`'s
// threads.
void layer_norm(const Tensor& x, const Tensor& scale, const Tensor& bias,
                const graph::LayerNormOptions& options, float* out, WorkerPool& pool);

}  // namespace zel_codegen::eval
