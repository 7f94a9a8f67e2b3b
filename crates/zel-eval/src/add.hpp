#pragma once

#include "worker_pool.hpp"
#include "zel_codegen/eval/tensor.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::eval {

// Element-wise sum of `left` and `right` broadcast to `result` (aligned at their trailing ends, an
// extent of 1 repeated). Writes every element of `out`, which holds `result`'s elements and may be
// the storage of an operand of `result`'s shape. The elements are spread over `pool`'s threads.
void add(const Tensor& left, const Tensor& right, const graph::TensorShape& result, float* out,
         WorkerPool& pool);

}  // namespace zel_codegen::eval
