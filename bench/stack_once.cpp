// Builds the transformer stack from an empty graph once, with callgrind's instrumentation on for
// that call alone:
//
//   valgrind --tool=callgrind --instr-atstart=no zel-codegen-stack-once LAYERS
//
// The count still holds what any first call costs (lazy symbol binding, the allocator's first
// arena); the difference of two layer counts, divided by their difference, is the cost per layer.
// Outside valgrind it only builds and checks.

#include <valgrind/callgrind.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "workload.hpp"

int main(int argc, char** argv) {
    std::size_t layers = 0;
    const char* text = argc == 2 ? argv[1] : "";
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), layers);
    if (error != std::errc() || *end != '\0' || layers == 0) {
        std::fprintf(stderr, "usage: %s LAYERS (a count of at least 1)\n", argv[0]);
        return 2;
    }

    zel_bench::ComputeGraph graph;
    CALLGRIND_START_INSTRUMENTATION;
    const auto output = zel_bench::build_stack(graph, layers);
    CALLGRIND_STOP_INSTRUMENTATION;

    if (!output || graph.value_shape(*output) != std::optional(zel_bench::model_shape())) {
        std::fprintf(stderr, "the stack was refused or its output misshapen\n");
        return 1;
    }
    return 0;
}
