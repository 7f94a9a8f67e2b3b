// Builds the transformer stack from an empty graph once, with callgrind's instrumentation on for
// that call alone:
//
//   valgrind --tool=callgrind --instr-atstart=no zel-codegen-stack-once LAYERS [--rules-only]
//
// With --rules-only it computes the same result shapes with the shape rules alone instead, the
// floor of the builder. The count still holds what any first call costs (lazy symbol binding, the
// allocator's first arena); the difference of two layer counts, divided by their difference, is the
// cost per layer. Outside valgrind it only builds and checks.

#include <valgrind/callgrind.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "workload.hpp"

namespace {

// The stack's result shapes by the rules alone, each layer's results in the array its input is
// not in; false if a shape differs from the workload's.
bool infer_stack(std::size_t layers) {
    using zel_bench::operations_per_layer;
    using zel_bench::TensorShape;
    std::array<std::array<TensorShape, operations_per_layer>, 2> results;
    CALLGRIND_START_INSTRUMENTATION;
    const TensorShape* input = &zel_bench::model_shape();
    bool inferred = true;
    for (std::size_t layer = 0; layer < layers && inferred; ++layer) {
        inferred = zel_bench::layer_shapes(*input, zel_bench::weight_shapes(), results[layer % 2]);
        input = &results[layer % 2].back();
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    return inferred && results[(layers - 1) % 2] == zel_bench::result_shapes();
}

bool build_stack(std::size_t layers) {
    zel_bench::ComputeGraph graph;
    CALLGRIND_START_INSTRUMENTATION;
    const auto output = zel_bench::build_stack(graph, layers);
    CALLGRIND_STOP_INSTRUMENTATION;
    return output && graph.value_shape(*output) == std::optional(zel_bench::model_shape());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t layers = 0;
    const char* text = argc >= 2 ? argv[1] : "";
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), layers);
    const bool rules_only = argc == 3 && std::string_view(argv[2]) == "--rules-only";
    if (error != std::errc() || *end != '\0' || layers == 0 || argc > 3 ||
        (argc == 3 && !rules_only)) {
        std::fprintf(stderr, "usage: %s LAYERS [--rules-only]   (LAYERS at least 1)\n", argv[0]);
        return 2;
    }
    if (!(rules_only ? infer_stack(layers) : build_stack(layers))) {
        std::fprintf(stderr, "the stack was refused or its output misshapen\n");
        return 1;
    }
    return 0;
}
