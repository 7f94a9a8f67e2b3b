#pragma once

#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_examples {

// Sizes of one transformer block.
struct TransformerBlockSizes {
    std::uint32_t batch = 2;
    std::uint32_t sequence = 128;
    std::uint32_t heads = 8;
    std::uint32_t head_width = 64;
    std::uint32_t hidden = 2048;
};

// Appends one transformer block over a host input "x" of shape [batch, sequence, heads *
// head_width] to `graph`: query, key and value projections, a per-head view of each, causal flash
// attention, the heads merged back and projected, a residual addition, a GELU MLP with biases, and
// a second residual addition. Marks the block's result and the attention residual as outputs and
// returns the block's result.
zel_codegen::Expected<zel_codegen::graph::ValueId, zel_codegen::graph::GraphError>
build_transformer_block(zel_codegen::graph::ComputeGraph& graph,
                        const TransformerBlockSizes& sizes = {});

}  // namespace zel_examples
