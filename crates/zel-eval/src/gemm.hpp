#pragma once

#include "zel_codegen/eval/tensor.hpp"
#include "zel_codegen/graph/options.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::eval {

// Batched matrix product: at every batch index of `result`, op(left) . op(right), where a set
// transpose flag swaps that operand's last two axes and the batch axes broadcast. Writes every
// element of `out`, which holds `result`'s elements.
void gemm(const Tensor& left, const Tensor& right, const graph::GemmOptions& options,
          const graph::TensorShape& result, float* out);

}  // namespace zel_codegen::eval
