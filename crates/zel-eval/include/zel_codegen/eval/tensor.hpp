#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zel_codegen/eval/eval_error.hpp"
#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::eval {

namespace detail {
struct TensorAccess;
}

// A dense float32 tensor: a shape and its elements in row-major order, the last axis contiguous.
// The elements are either owned (shared between copies of the tensor, never changed once made) or a
// read-only view of a caller's buffer, which the caller keeps alive and unchanged while any tensor
// refers to it. Copying a tensor copies a handle, not the elements.
class Tensor {
  public:
    // An empty tensor of rank 0 with no elements; a placeholder, not a scalar.
    Tensor() noexcept = default;

    // Owned elements, all 0.
    static Expected<Tensor, EvalError> zeros(graph::TensorShape shape);
    // Owned elements, taken from `values`; their number must be the shape's element count.
    static Expected<Tensor, EvalError> from_values(graph::TensorShape shape,
                                                   std::span<const float> values);
    // A view of the caller's buffer, without a copy; its length must be the shape's element count.
    static Expected<Tensor, EvalError> view_of(graph::TensorShape shape,
                                               std::span<const float> values);

    const graph::TensorShape& shape() const noexcept { return shape_; }
    std::span<const float> values() const noexcept { return {elements_.get(), count_}; }
    // Whether the elements belong to the tensor rather than to a caller's buffer.
    bool owns_values() const noexcept { return owned_; }

  private:
    friend struct detail::TensorAccess;

    graph::TensorShape shape_;
    // For a view of a caller's buffer, a pointer that owns nothing.
    std::shared_ptr<const float> elements_;
    std::uint64_t count_ = 0;
    bool owned_ = false;
};

// Text form: Tensor([2, 2], [[1, 2], [3, 4]]), each element in the shortest decimal that reads
// back as the same float, one bracketed list per index of the axes before each axis. A tensor of
// more than 64 elements, or whose elements would print in more than 64 lists (empty lists of a
// zero-element tensor, or a rank above 64, included), prints its shape and element count alone:
// Tensor([512, 512], 262144 elements), Tensor([100000000, 0], 0 elements). The text is written to
// the stream piece by piece, never held whole, with no regard to the stream's locale or width.
std::ostream& operator<<(std::ostream& out, const Tensor& tensor);
std::string to_string(const Tensor& tensor);

}  // namespace zel_codegen::eval
