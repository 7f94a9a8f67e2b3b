/*
 * Builds one transformer block in `graph`: causal multi-head attention with a residual, then a
 * biased GELU MLP with a second residual. checked turns each refused request into a thrown
 * Refused, which the function-try-block catches and hands back as an unexpected, so the steps read
 * in sequence. Requests accepted before a refusal stay in the graph.
 */
#include "transformer_block_graph.hpp"

#include <utility>

namespace zel_examples {

using namespace zel_codegen::graph;
using zel_codegen::Expected;
using zel_codegen::unexpected;

namespace {

// A refused step of the block, carried out of the build to its caller.
struct Refused {
    GraphError error;
};

// Unwraps an accepted request's ValueId, or throws its error for build_transformer_block's
// handler.
ValueId checked(Expected<ValueId, GraphError> result) {
    if (!result) {
        throw Refused{std::move(result).error()};
    }
    return *result;
}

}  // namespace

Expected<ValueId, GraphError> build_transformer_block(ComputeGraph& graph,
                                                      const TransformerBlockSizes& sizes) try {
    // This is the model width, chosen so that viewing `merged` as `heads` keeps the element count.
    // For example, batch 2, sequence 128 and 8 heads of 64 give width 512 and 131072 elements in
    // either shape.
    const std::uint32_t width = sizes.heads * sizes.head_width;
    const TensorShape heads{sizes.batch, sizes.heads, sizes.sequence, sizes.head_width};
    const TensorShape merged{sizes.batch, sizes.sequence, width};

    const ValueId x = checked(graph.host_input("x", {sizes.batch, sizes.sequence, width}));
    const ValueId wq = checked(graph.parameter("wq", {width, width}));
    const ValueId wk = checked(graph.parameter("wk", {width, width}));
    const ValueId wv = checked(graph.parameter("wv", {width, width}));
    const ValueId wo = checked(graph.parameter("wo", {width, width}));
    const ValueId w1 = checked(graph.parameter("w1", {width, sizes.hidden}));
    const ValueId b1 = checked(graph.parameter("b1", {sizes.hidden}));
    const ValueId w2 = checked(graph.parameter("w2", {sizes.hidden, width}));
    const ValueId b2 = checked(graph.parameter("b2", {width}));

    // Attention: project, split into heads, attend causally, merge the heads and project back.
    const ValueId q = checked(graph.gemm_with_options(x, wq, {}));
    const ValueId k = checked(graph.gemm_with_options(x, wk, {}));
    const ValueId v = checked(graph.gemm_with_options(x, wv, {}));
    const ValueId q_heads = checked(graph.view(q, heads));
    const ValueId k_heads = checked(graph.view(k, heads));
    const ValueId v_heads = checked(graph.view(v, heads));
    const ValueId attended =
        checked(graph.flash_attention_with_options(q_heads, k_heads, v_heads, {.causal = true}));
    const ValueId attended_merged = checked(graph.view(attended, merged));
    const ValueId attention = checked(graph.gemm_with_options(attended_merged, wo, {}));
    const ValueId residual = checked(graph.add(x, attention));

    // MLP: widen, GELU, narrow; each projection has a bias broadcast over the rows.
    const ValueId widened = checked(graph.gemm_with_options(residual, w1, {}));
    // b1 has shape {hidden} and is added to a [batch, sequence, hidden] value, giving one bias per
    // column of every row.
    const ValueId widened_biased = checked(graph.add(widened, b1));
    const ValueId activated = checked(graph.gelu(widened_biased));
    const ValueId narrowed = checked(graph.gemm_with_options(activated, w2, {}));
    const ValueId narrowed_biased = checked(graph.add(narrowed, b2));
    const ValueId block = checked(graph.add(residual, narrowed_biased));

    for (const ValueId output : {block, residual}) {
        // Marks block, then residual. A refusal returns at once, so a failure on residual leaves
        // block marked.
        if (auto marked = graph.mark_output(output); !marked) {
            return unexpected(std::move(marked).error());
        }
    }
    return block;
} catch (Refused& refused) {
    return unexpected(std::move(refused.error));
}

}  // namespace zel_examples
