#pragma once

#include <cstdint>
#include <memory>

#include "storage.hpp"
#include "zel_codegen/eval/eval_error.hpp"
#include "zel_codegen/eval/tensor.hpp"
#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/options.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::eval {

// Rows of queries and of keys that attention takes at a time; its scratch is one tile of scores of
// this many rows by columns, whatever the number of keys.
inline constexpr std::uint64_t attention_query_tile = 128;
inline constexpr std::uint64_t attention_key_tile = 256;

// Fused attention, softmax(query . key^T . scale) . value over the keys at every batch index of
// `result` (the batch axes broadcast), computed tile by tile over the keys with a running maximum
// and sum per query row. Writes every element of `out`, which holds `result`'s elements; its
// scratch is counted by `meter`. An empty result takes no scratch. Refused, before anything is
// written, when the scratch cannot be had or a width does not fit the matrix library's integers.
Expected<void, EvalError> flash_attention(const Tensor& query, const Tensor& key,
                                          const Tensor& value,
                                          const graph::AttentionOptions& options,
                                          const graph::TensorShape& result, float* out,
                                          const std::shared_ptr<MemoryMeter>& meter);

}  // namespace zel_codegen::eval
