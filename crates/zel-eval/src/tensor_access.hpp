#pragma once

#include <cstdint>
#include <memory>

#include "zel_codegen/eval/tensor.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::eval::detail {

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

}  // namespace zel_codegen::eval::detail
