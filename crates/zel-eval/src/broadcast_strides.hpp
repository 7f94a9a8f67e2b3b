#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zel_codegen::eval {

// The element stride, along each axis of a result of extents `result`, of a row-major operand of
// extents `operand` broadcast to it: the two aligned at their trailing ends, an operand axis of
// extent 1 (or a missing leading one) stepping by 0, so that it repeats. With the batch axes of a
// batched operation as the extents, the strides count the operand's matrices.
std::vector<std::uint64_t> broadcast_strides(std::span<const std::uint32_t> result,
                                             std::span<const std::uint32_t> operand);

// The number of indices of a block of a shape's axes: the product of their extents, 1 for none.
// Exact for the axes of any shape whose elements can be counted, and 0 whenever an extent is 0,
// however large the others (the product wraps, and a factor of 0 makes it 0).
std::uint64_t index_count(std::span<const std::uint32_t> extents) noexcept;

}  // namespace zel_codegen::eval
