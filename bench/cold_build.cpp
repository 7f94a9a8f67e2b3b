// Builds the transformer stack once, from an empty graph, in a process that has built nothing
// before, with the allocator's default settings: the cost of a first build, memory touched for the
// first time included, which the benchmarks' repeated builds in a warm heap never see.
//
//   zel-codegen-cold-build LAYERS
//
// Prints one JSON line: the layer count, microseconds per layer of the thread's processor time
// (user and kernel, as the benchmarks time), and minor page faults per layer, both over the build
// alone. The stack's output shape is checked after the timed region; destroying the graph is not
// timed.

#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include "thread_clock.hpp"
#include "workload.hpp"

namespace {

long minor_faults() noexcept {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t layers = 0;
    const char* text = argc == 2 ? argv[1] : "";
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), layers);
    if (error != std::errc() || *end != '\0' || layers == 0) {
        std::fprintf(stderr, "usage: %s LAYERS   (LAYERS at least 1)\n", argv[0]);
        return 2;
    }

    zel_bench::ComputeGraph graph;
    const long faults_before = minor_faults();
    const double start = zel_bench::thread_seconds();
    const auto output = zel_bench::build_stack(graph, layers);
    const double stop = zel_bench::thread_seconds();
    const long faults = minor_faults() - faults_before;

    if (!output || graph.value_shape(*output) != std::optional(zel_bench::model_shape())) {
        std::fprintf(stderr, "the stack was refused or its output misshapen\n");
        return 1;
    }
    const auto per_layer = static_cast<double>(layers);
    std::printf("{\"layers\": %zu, \"us_per_layer\": %.4f, \"faults_per_layer\": %.4f}\n", layers,
                (stop - start) * 1e6 / per_layer, static_cast<double>(faults) / per_layer);
    return 0;
}
