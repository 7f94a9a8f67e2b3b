// Builds a small attention graph and reads the shapes the graph inferred.

#include <cstdlib>
#include <iostream>

#include "zel_codegen/graph.hpp"

using namespace zel_codegen::graph;

int main() {
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {2, 128, 512});
    const ValueId wq = *graph.parameter("wq", {512, 512});

    const auto q = graph.gemm_with_options(x, wq, GemmOptions{});  // [2, 128, 512]
    const auto heads = graph.view(*q, {16, 128, 64});              // [16, 128, 64]
    AttentionOptions causal;
    causal.causal = true;
    const auto attention = graph.flash_attention_with_options(*heads, *heads, *heads, causal);
    std::cout << "attention: " << graph.value_shape(*attention) << '\n';

    // A request the rules refuse comes back as an error and leaves the graph as it was.
    const auto wrong = graph.view(*q, {16, 128, 65});
    if (!wrong) {
        std::cout << "refused:   " << wrong.error() << '\n';
    }
    return attention && !wrong ? EXIT_SUCCESS : EXIT_FAILURE;
}
