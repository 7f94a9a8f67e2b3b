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

#include <cstdint>
#include <iostream>
#include <span>
#include <vector>

#include "block_files.hpp"
#include "eval_workload.hpp"

namespace {

constexpr const char* program = "zel-eval-block";

}  // namespace

int main(int argc, char** argv) {
    const zel_bench::BlockRun run = zel_bench::read_block_run(program, argc, argv);
    const std::uint32_t threads = run.threads;
    zel_bench::openblas_set_num_threads(static_cast<int>(threads));

    const zel_codegen::graph::ComputeGraph graph = zel_bench::block_graph(run.shape);
    const std::vector<zel_codegen::eval::Tensor> inputs =
        zel_bench::read_block_inputs(program, graph, run.dir);

    zel_bench::BlockProducts products(run.shape, graph, inputs);
    std::vector<double> block_seconds, product_seconds;
    zel_codegen::eval::Evaluation last;
    for (std::uint32_t repeat = 0; repeat < run.repeats; ++repeat) {
        double start = zel_bench::region_seconds(static_cast<int>(threads));
        auto evaluation = zel_codegen::eval::evaluate(
            graph, std::span<const zel_codegen::eval::Tensor>(inputs), {.threads = threads});
        block_seconds.push_back(zel_bench::region_seconds(static_cast<int>(threads)) - start);
        if (!evaluation) {
            zel_bench::fail(program, evaluation.error().message);
        }
        last = std::move(*evaluation);
        // The evaluator runs the library on one thread per call; its products alone run on the
        // library's own threads, as many.
        zel_bench::openblas_set_num_threads(static_cast<int>(threads));
        start = zel_bench::region_seconds(static_cast<int>(threads));
        products.run();
        product_seconds.push_back(zel_bench::region_seconds(static_cast<int>(threads)) - start);
    }
    zel_bench::write_block_outputs(program, run.dir, last);
    std::cout << "{\"who\": \"ours\", \"batch\": " << run.shape.batch
              << ", \"sequence\": " << run.shape.sequence << ", \"threads\": " << threads
              << ", \"block_ms\": " << zel_bench::median(block_seconds) * 1e3
              << ", \"products_ms\": " << zel_bench::median(product_seconds) * 1e3
              << ", \"peak_bytes\": " << last.peak_bytes << ", \"corename\": \""
              << zel_bench::openblas_get_corename() << "\"}\n";
    return 0;
}
