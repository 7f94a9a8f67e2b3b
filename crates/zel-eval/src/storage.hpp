#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "zel_codegen/eval/tensor.hpp"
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

// Fresh, uninitialised storage for `count` floats, aligned for vector loads, and counted by `meter`
// while it lives when a meter is given. Throws EvalFailure (TooLarge) when it cannot be had.
std::shared_ptr<float> allocate_elements(std::uint64_t count,
                                         const std::shared_ptr<MemoryMeter>& meter);

// The element count of `shape`, refused as TooLarge when it does not fit in memory's addresses.
std::uint64_t element_count(const graph::TensorShape& shape);

namespace detail {
// The evaluator's door into Tensor: tensors over storage it made, views under another shape, and
// the one case in which a tensor's storage may be written again.
struct TensorAccess {
    static Tensor owned(graph::TensorShape shape, std::shared_ptr<float> elements,
                        std::uint64_t count);
    // The same elements under `shape`, which must count as many.
    static Tensor reshaped(const Tensor& tensor, graph::TensorShape shape);
    // The tensor's storage, to be written again, when nothing else refers to it: owned, not
    // shared with any other tensor or view. Else null.
    static std::shared_ptr<float> sole_storage(const Tensor& tensor) noexcept;
};
}  // namespace detail

}  // namespace zel_codegen::eval
