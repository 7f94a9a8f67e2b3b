#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "zel_codegen/eval/eval_error.hpp"
#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::eval {

// Counts the bytes of element storage an evaluation holds, and the most it held at once. Storage
// may outlive the evaluation (returned values) and be released on another thread, hence atomics.
class MemoryMeter {
  public:
    void acquire(std::uint64_t bytes) noexcept;
    void release(std::uint64_t bytes) noexcept;
    std::uint64_t peak() const noexcept { return peak_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> live_{0};
    std::atomic<std::uint64_t> peak_{0};
};

// The element count of `shape`, refused as TooLarge when its bytes would not fit in memory's
// addresses. Every count that storage is made for passes through here (or is a small multiple of
// fixed tile sizes), so that no size computed from it overflows.
Expected<std::uint64_t, EvalError> element_count(const graph::TensorShape& shape);

// Fresh, uninitialised storage for `count` floats, aligned for vector loads, and counted by
// `meter` while it lives when a meter is given; `count` is one element_count() accepts. Refused as
// TooLarge when the memory cannot be had.
Expected<std::shared_ptr<float>, EvalError> allocate_elements(
    std::uint64_t count, const std::shared_ptr<MemoryMeter>& meter);

}  // namespace zel_codegen::eval
