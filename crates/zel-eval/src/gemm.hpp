#pragma once

#include "zel_codegen/eval/eval_error.hpp"
#include "zel_codegen/eval/tensor.hpp"
#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/options.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::eval {

// Batched matrix product: at every batch index of `result`, op(left) . op(right), where a set
// transpose flag swaps that operand's last two axes and the batch axes broadcast. Writes every
// element of `out`, which holds `result`'s elements. Refused, before anything is written, when an
// extent does not fit the matrix library's integers.
Expected<void, EvalError> gemm(const Tensor& left, const Tensor& right,
                               const graph::GemmOptions& options, const graph::TensorShape& result,
                               float* out);

}  // namespace zel_codegen::eval
