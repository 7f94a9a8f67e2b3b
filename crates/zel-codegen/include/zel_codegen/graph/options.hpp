#pragma once

#include <cstdint>

#include "zel_codegen/graph/attention_scale.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"
#include "zel_codegen/small_vector.hpp"

namespace zel_codegen::graph {

// Options of a batched matrix multiplication. A set flag reads that operand's last two axes
// swapped.
struct GemmOptions {
    bool transpose_left = false;
    bool transpose_right = false;
};

// Options of a view: the shape to see the input under.
struct ViewOptions {
    TensorShape shape;
};

// Options of fused attention. `causal` masks scores but changes no shape.
struct AttentionOptions {
    bool causal = false;
    AttentionScale scale{};
};

// How addition lines up the shapes of its operands: aligned at their trailing ends, an extent of 1
// stretching to the other extent.
enum class BroadcastMode : std::uint8_t { Numpy };

// Options of element-wise addition.
struct AddOptions {
    BroadcastMode broadcasting = BroadcastMode::Numpy;
};

// An order of a shape's axes: entry i names the input axis that becomes axis i of the result.
using Permutation = SmallVector<std::uint32_t, 6>;

// Options of a transpose: the order of the axes, a permutation of 0 .. rank - 1.
struct TransposeOptions {
    Permutation permutation;
};

// Options of layer normalization. The normalized axes run from `axis` to the last; a negative
// axis counts from the end, so the default normalizes the last axis alone. `epsilon` is added to
// the variance and must be finite and positive.
struct LayerNormOptions {
    std::int32_t axis = -1;
    float epsilon = 1e-5f;
};

}  // namespace zel_codegen::graph
