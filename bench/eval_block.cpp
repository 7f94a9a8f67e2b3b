// One transformer block of width 512 evaluated on inputs read from .npy files, beside its matrix
// products alone by BLAS, for bench/compare.sh to set beside PyTorch:
//
//   zel-eval-block --batch B --sequence S --threads T --repeats R --dir DIR
//
// reads DIR/NAME.npy for every input of the block, evaluates it R times and runs its products R
// times, alternately, writes the outputs to DIR/output-K.npy and prints one JSON line: the
// medians in milliseconds, block_ms and products_ms, the evaluation's peak bytes and the OpenBLAS
// kernel family that ran (corename). On one thread the regions are timed by the thread's processor
// time, on several by the wall clock, as torch_eval.py times PyTorch.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eval_workload.hpp"
#include "zel_codegen/eval/npy.hpp"

namespace {

using zel_codegen::eval::Tensor;

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "zel-eval-block: " << message << '\n';
    std::exit(2);
}

std::uint32_t count_argument(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) {
        fail("expected a count of at least 1, not '" + std::string(text) + "'");
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t batch = 0, sequence = 0, threads = 1, repeats = 5;
    std::string dir;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string_view option = argv[index];
        const std::string_view value = argv[index + 1];
        if (option == "--batch") {
            batch = count_argument(value);
        } else if (option == "--sequence") {
            sequence = count_argument(value);
        } else if (option == "--threads") {
            threads = count_argument(value);
        } else if (option == "--repeats") {
            repeats = count_argument(value);
        } else if (option == "--dir") {
            dir = value;
        } else {
            fail("unknown option '" + std::string(option) + "'");
        }
    }
    if (batch == 0 || sequence == 0 || dir.empty() || argc % 2 == 0) {
        fail("usage: zel-eval-block --batch B --sequence S --threads T --repeats R --dir DIR");
    }
    zel_bench::openblas_set_num_threads(static_cast<int>(threads));

    const zel_bench::BlockShape shape{batch, sequence};
    const zel_codegen::graph::ComputeGraph graph = zel_bench::block_graph(shape);
    std::vector<Tensor> inputs;
    for (const zel_codegen::graph::GraphInput& input : graph.inputs()) {
        const std::string file = dir + "/" + std::string(input.name) + ".npy";
        auto tensor = zel_codegen::eval::read_npy(file, input.shape);
        if (!tensor) {
            fail(file + ": " + tensor.error());
        }
        inputs.push_back(std::move(*tensor));
    }

    zel_bench::BlockProducts products(shape, graph, inputs);
    std::vector<double> block_seconds, product_seconds;
    zel_codegen::eval::Evaluation last;
    for (std::uint32_t repeat = 0; repeat < repeats; ++repeat) {
        double start = zel_bench::region_seconds(static_cast<int>(threads));
        auto evaluation = zel_codegen::eval::evaluate(graph, std::span<const Tensor>(inputs),
                                                      {.threads = threads});
        block_seconds.push_back(zel_bench::region_seconds(static_cast<int>(threads)) - start);
        if (!evaluation) {
            fail(evaluation.error().message);
        }
        last = std::move(*evaluation);
        // The evaluator runs the library on one thread per call; its products alone run on the
        // library's own threads, as many.
        zel_bench::openblas_set_num_threads(static_cast<int>(threads));
        start = zel_bench::region_seconds(static_cast<int>(threads));
        products.run();
        product_seconds.push_back(zel_bench::region_seconds(static_cast<int>(threads)) - start);
    }
    for (std::size_t output = 0; output < last.values.size(); ++output) {
        const std::string file = dir + "/output-" + std::to_string(output) + ".npy";
        const auto written = zel_codegen::eval::write_npy(file, last.values[output]);
        if (!written) {
            fail(file + ": " + written.error());
        }
    }
    std::cout << "{\"who\": \"ours\", \"batch\": " << batch << ", \"sequence\": " << sequence
              << ", \"threads\": " << threads
              << ", \"block_ms\": " << zel_bench::median(block_seconds) * 1e3
              << ", \"products_ms\": " << zel_bench::median(product_seconds) * 1e3
              << ", \"peak_bytes\": " << last.peak_bytes << ", \"corename\": \""
              << zel_bench::openblas_get_corename() << "\"}\n";
    return 0;
}
