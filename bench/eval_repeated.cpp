// The C++ side of bench/python_eval.py: one transformer block of width 512 evaluated on inputs read
// from .npy files, back to back, as Python evaluates it through the package:
//
//   zel-eval-repeated --batch B --sequence S --threads T --repeats R --dir DIR
//
// reads DIR/NAME.npy for every input of the block, evaluates it R times, writes the outputs to
// DIR/output-K.npy and prints one JSON line with the median in milliseconds, block_ms: the
// thread's processor time on one thread, the wall clock on several.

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
    std::cerr << "zel-eval-repeated: " << message << '\n';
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
        fail("usage: zel-eval-repeated --batch B --sequence S --threads T --repeats R --dir DIR");
    }
    zel_bench::openblas_set_num_threads(static_cast<int>(threads));

    const zel_codegen::graph::ComputeGraph graph = zel_bench::block_graph({batch, sequence});
    std::vector<Tensor> inputs;
    for (const zel_codegen::graph::GraphInput& input : graph.inputs()) {
        auto tensor = zel_codegen::eval::read_npy(dir + "/" + std::string(input.name) + ".npy",
                                                  input.shape);
        if (!tensor) {
            fail(tensor.error());
        }
        inputs.push_back(std::move(*tensor));
    }

    std::vector<double> block_seconds;
    zel_codegen::eval::Evaluation last;
    for (std::uint32_t repeat = 0; repeat < repeats; ++repeat) {
        const double start = zel_bench::region_seconds(static_cast<int>(threads));
        auto evaluation = zel_codegen::eval::evaluate(graph, std::span<const Tensor>(inputs));
        block_seconds.push_back(zel_bench::region_seconds(static_cast<int>(threads)) - start);
        if (!evaluation) {
            fail(evaluation.error().message);
        }
        last = std::move(*evaluation);
    }
    for (std::size_t output = 0; output < last.values.size(); ++output) {
        const auto written = zel_codegen::eval::write_npy(
            dir + "/output-" + std::to_string(output) + ".npy", last.values[output]);
        if (!written) {
            fail(written.error());
        }
    }
    std::cout << "{\"who\": \"ours\", \"batch\": " << batch << ", \"sequence\": " << sequence
              << ", \"threads\": " << threads
              << ", \"block_ms\": " << zel_bench::median(block_seconds) * 1e3 << "}\n";
    return 0;
}
