#pragma once

#include "worker_pool.hpp"
#include "zel_codegen/eval/tensor.hpp"
#include "zel_codegen/graph/options.hpp"

namespace zel_codegen::eval {

// The input with its axes reordered: result[i0, ..., in] = input at index j where j[p[k]] = ik
// for the permutation p of the options. Writes every element of `out`, which holds as many
// elements as the input and is not the input's storage. The elements are spread over `pool`'s
// threads.
void transpose(const Tensor& input, const graph::TransposeOptions& options, float* out,
               WorkerPool& pool);

}  // namespace zel_codegen::eval
