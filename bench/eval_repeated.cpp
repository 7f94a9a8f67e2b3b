// The C++ side of bench/python_eval.py: one transformer block of width 512 evaluated on inputs read
// from .npy files, back to back, as Python evaluates it through the package:
//
//   zel-eval-repeated --batch B --sequence S --threads T --repeats R --dir DIR
//
// reads DIR/NAME.npy for every input of the block, evaluates it R times, writes the outputs to
// DIR/output-K.npy and prints one JSON line with the median in milliseconds, block_ms: the
// thread's processor time on one thread, the wall clock on several.

#include <cstdint>
#include <iostream>
#include <span>
#include <vector>

#include "block_files.hpp"
#include "eval_workload.hpp"

namespace {

constexpr const char* program = "zel-eval-repeated";

}  // namespace

int main(int argc, char** argv) {
    const zel_bench::BlockRun run = zel_bench::read_block_run(program, argc, argv);
    const std::uint32_t threads = run.threads;
    zel_bench::openblas_set_num_threads(static_cast<int>(threads));

    const zel_codegen::graph::ComputeGraph graph = zel_bench::block_graph(run.shape);
    const std::vector<zel_codegen::eval::Tensor> inputs =
        zel_bench::read_block_inputs(program, graph, run.dir);

    std::vector<double> block_seconds;
    zel_codegen::eval::Evaluation last;
    for (std::uint32_t repeat = 0; repeat < run.repeats; ++repeat) {
        const double start = zel_bench::region_seconds(static_cast<int>(threads));
        auto evaluation =
            zel_codegen::eval::evaluate(graph, std::span<const zel_codegen::eval::Tensor>(inputs));
        block_seconds.push_back(zel_bench::region_seconds(static_cast<int>(threads)) - start);
        if (!evaluation) {
            zel_bench::fail(program, evaluation.error().message);
        }
        last = std::move(*evaluation);
    }
    zel_bench::write_block_outputs(program, run.dir, last);
    std::cout << "{\"who\": \"ours\", \"batch\": " << run.shape.batch
              << ", \"sequence\": " << run.shape.sequence << ", \"threads\": " << threads
              << ", \"block_ms\": " << zel_bench::median(block_seconds) * 1e3 << "}\n";
    return 0;
}
