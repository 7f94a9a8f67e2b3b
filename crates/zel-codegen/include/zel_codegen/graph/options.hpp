#pragma once

#include <cstdint>

#include "zel_codegen/graph/attention_scale.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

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

}  // namespace zel_codegen::graph
