#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zel_codegen::eval {

// The element stride, along each axis of a result of extents `result`, of a row-major operand of
// extents `operand` broadcast to it: the two aligned at their trailing ends, an operand axis of
// extent 1 (or a missing leading one) stepping by 0, so that it repeats.
std::vector<std::uint64_t> broadcast_strides(std::span<const std::uint32_t> result,
                                             std::span<const std::uint32_t> operand);

// For each index of a result of extents `result`, in row-major order, the index of the operand
// element it reads (the operand broadcast as above): the matrix that a batched operation's operand
// contributes at each batch index, when the extents are the batch axes.
std::vector<std::uint64_t> broadcast_offsets(std::span<const std::uint32_t> result,
                                             std::span<const std::uint32_t> operand);

}  // namespace zel_codegen::eval
