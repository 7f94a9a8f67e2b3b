#pragma once

// The transformer-stack workload: a chain of layers, each reading the previous layer's output and
// six weights of its own, replayed through the builder or through the shape rules alone.
//
// One layer, fused-attention form (slots name its values: 0 is the input x, 1-6 the weights wq,
// wk, wv, wo, w1, w2, and 7-17 the results of its eleven operations in order):
//
//    7 q      = x · wq           [2, 128, 512]
//    8 k      = x · wk           [2, 128, 512]
//    9 v      = x · wv           [2, 128, 512]
//   10 qh     = view q           [16, 128, 64]
//   11 kh     = view k           [16, 128, 64]
//   12 vh     = view v           [16, 128, 64]
//   13 o      = attention(qh, kh, vh)
//                                [16, 128, 64]
//   14 o2     = view o           [2, 128, 512]
//   15 y      = o2 · wo          [2, 128, 512]
//   16 h      = y · w1           [2, 128, 2048]
//   17 x_next = h · w2           [2, 128, 512]

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zel_codegen/graph.hpp"
#include "zel_codegen/small_vector.hpp"

namespace zel_bench {

using zel_codegen::Expected;
using zel_codegen::graph::ComputeGraph;
using zel_codegen::graph::GraphError;
using zel_codegen::graph::TensorShape;
using zel_codegen::graph::ValueId;

inline constexpr std::size_t weights_per_layer = 6;
inline constexpr std::size_t operations_per_layer = 11;
// Every value a layer reads or makes: its input, its weights and its results.
inline constexpr std::size_t slots_per_layer = 1 + weights_per_layer + operations_per_layer;

// The layer whose w2 the negative case makes [2049, 512], so that its last product is refused.
inline constexpr std::size_t refused_layer = 1;

// The shape of the stack's input and of every layer's output.
const TensorShape& model_shape();
// The shape of each weight, in slot order (wq, wk, wv, wo, w1, w2).
const std::array<TensorShape, weights_per_layer>& weight_shapes();
// The shape each operation of a layer must infer, in operation order.
const std::array<TensorShape, operations_per_layer>& result_shapes();

// A layer's weights as the builder names them. Each layer uses the same names: the graph tells
// values apart by identifier, and names may repeat.
extern const std::array<const char*, weights_per_layer> weight_names;

// The values of one layer by slot; slot 0 is its input, the last its output.
using LayerValues = zel_codegen::SmallVector<ValueId, slots_per_layer>;

// Adds the stack's input x to `graph`.
Expected<ValueId, GraphError> add_input(ComputeGraph& graph);

// Adds one layer's six weights to `graph` and appends its eleven operations over `input`. With
// `refused_w2`, w2 gets the negative case's shape. Returns the layer's output, or the first
// refusal; `values` holds, by slot, every value added before it.
Expected<ValueId, GraphError> add_layer(ComputeGraph& graph, ValueId input, LayerValues& values,
                                        bool refused_w2 = false);

// The stack's weights added ahead of its operations, as the prebuilt-leaves variant needs them:
// six per layer, in layer order.
std::vector<ValueId> add_weights(ComputeGraph& graph, std::size_t layers);

// Appends one layer's eleven operations over `input` and the six weights starting at `weights`.
Expected<ValueId, GraphError> append_layer(ComputeGraph& graph, ValueId input,
                                           const ValueId* weights, LayerValues& values);

// The rules-only floor: one layer's result shapes computed by calling the shape rules directly on
// shapes already held, into `results`; false if a rule refused (which the workload never makes
// it do).
bool layer_shapes(const TensorShape& input,
                  const std::array<TensorShape, weights_per_layer>& weights,
                  std::array<TensorShape, operations_per_layer>& results);

// Builds the whole stack of `layers` layers from an empty graph; returns the final output.
Expected<ValueId, GraphError> build_stack(ComputeGraph& graph, std::size_t layers);

// Checks, outside any timed region, a stack built from an empty graph: every value's shape, and
// that the negative case is refused where it must be and changes nothing. Returns what is wrong,
// or nothing.
std::optional<std::string> check_stack(std::size_t layers);

}  // namespace zel_bench
