// Reading the transformer-stack workload back from its text form, against building the same graph
// through the builder, in one run: each iteration builds the stack from an empty graph, then reads
// its text (from memory, or from a file read in pieces), each under its own clock. Counters:
//   us_per_layer        microseconds per layer to read and check the text
//   builder_us_per_layer  microseconds per layer to build the graph through the builder
//   vs_builder          the two as a ratio: reading / building
//   text_MB_per_s       megabytes of text read per second
//   peak_vs_graph       the most heap the read held at once, over what the finished graph holds
// Before timing, the text is checked to read back to the graph it was printed from.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "allocation_counter.hpp"
#include "thread_clock.hpp"
#include "workload.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_bench {
namespace {

using zel_codegen::graph::ParseError;

// The stack's text in a temporary file, removed with the object.
class TextFile {
  public:
    explicit TextFile(const std::string& text)
        : path_(std::filesystem::temp_directory_path() /
                ("zel-parse-bench-" + std::to_string(::getpid()) + ".zgraph")) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        const bool written = file != nullptr &&
                             std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                             std::fclose(file) == 0;
        if (!written) {
            throw std::runtime_error("cannot write " + path_.string());
        }
    }
    ~TextFile() { std::filesystem::remove(path_); }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

template <class Read>
void read_stack(benchmark::State& state, const Read& read_text) {
    const auto layers = static_cast<std::size_t>(state.range(0));
    std::string text;
    {
        ComputeGraph graph;
        if (!build_stack(graph, layers)) {
            state.SkipWithError("the stack was refused");
            return;
        }
        text = to_text(graph);
    }
    const TextFile file(text);
    {
        const auto read = read_text(text, file.path());
        if (!read || to_text(*read) != text) {
            state.SkipWithError(read ? "the text read back to another graph"
                                     : to_string(read.error()).c_str());
            return;
        }
    }

    double read_seconds = 0;
    double build_seconds = 0;
    double peak_ratio = 0;
    for (auto _ : state) {
        {
            ComputeGraph graph;
            const double start = thread_seconds();
            benchmark::DoNotOptimize(build_stack(graph, layers));
            build_seconds += thread_seconds() - start;
        }
        const std::uint64_t live_before = heap_use().live_bytes;
        reset_peak();
        const double start = thread_seconds();
        auto read = read_text(text, file.path());
        const double seconds = thread_seconds() - start;
        read_seconds += seconds;
        state.SetIterationTime(seconds);
        const HeapUse after = heap_use();
        peak_ratio = static_cast<double>(after.peak_live_bytes - live_before) /
                     static_cast<double>(after.live_bytes - live_before);
        benchmark::DoNotOptimize(read);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["us_per_layer"] = read_seconds * 1e6 / runs / static_cast<double>(layers);
    state.counters["builder_us_per_layer"] =
        build_seconds * 1e6 / runs / static_cast<double>(layers);
    state.counters["vs_builder"] = read_seconds / build_seconds;
    state.counters["text_MB_per_s"] = static_cast<double>(text.size()) * runs / read_seconds / 1e6;
    state.counters["peak_vs_graph"] = peak_ratio;
}

void parse_stack_text(benchmark::State& state) {
    read_stack(state, [](const std::string& text, const std::filesystem::path&) {
        return zel_codegen::graph::parse_graph(text);
    });
}

void parse_stack_file(benchmark::State& state) {
    read_stack(state, [](const std::string&, const std::filesystem::path& path) {
        return zel_codegen::graph::read_graph_file(path);
    });
}

void layer_counts(benchmark::internal::Benchmark* benchmark) {
    for (const std::int64_t layers : {10, 100, 1000, 10000, 100000}) {
        benchmark->Arg(layers);
    }
    benchmark->ArgName("L")->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(parse_stack_text)->Apply(layer_counts);
BENCHMARK(parse_stack_file)->Apply(layer_counts);

}  // namespace
}  // namespace zel_bench
