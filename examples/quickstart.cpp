// Builds a small attention graph and reads the shapes the graph inferred.

#include <cstdlib>
#include <iostream>

#include "zel_codegen/graph.hpp"

using namespace zel_codegen::graph;

int main() {
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {2, 128, 512});
    const ValueId wq = *graph.parameter("wq", {512, 512});

    const auto q = graph.gemm(x, wq);                  // [2, 128, 512]
    const auto heads = graph.view(*q, {16, 128, 64});  // [16, 128, 64]
    AttentionOptions causal;
    causal.causal = true;
    const auto attention = graph.flash_attention_with_options(*heads, *heads, *heads, causal);
    std::cout << "attention: " << graph.value_shape(*attention) << '\n';

    // Steps that each take the value of the one before chain: the first refusal ends the chain
    // and is its result.
    const auto context = graph.gemm(x, wq)
                             .and_then([&](ValueId projected) {
                                 return graph.view(projected, {16, 128, 64});
                             })
                             .and_then([&](ValueId h) { return graph.flash_attention(h, h, h); });
    std::cout << "context:   " << graph.value_shape(*context) << '\n';

    // A request the rules refuse comes back as an error and leaves the graph as it was.
    const auto wrong = graph.view(*q, {16, 128, 65});
    if (!wrong) {
        std::cout << "refused:   " << wrong.error() << '\n';
    }
    return attention && context && !wrong ? EXIT_SUCCESS : EXIT_FAILURE;
}
