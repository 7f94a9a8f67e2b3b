#pragma once

// What the programs that evaluate the block on files share: their command line,
//
//   PROGRAM --batch B --sequence S --threads T --repeats R --dir DIR
//
// the inputs they read from DIR/NAME.npy and the outputs they write to DIR/output-K.npy. Each
// failure prints "PROGRAM: MESSAGE" and exits with status 2.

#include <cstdint>
#include <string>
#include <vector>

#include "eval_workload.hpp"

namespace zel_bench {

struct BlockRun {
    BlockShape shape{0, 0};
    std::uint32_t threads = 1;
    std::uint32_t repeats = 5;
    std::string dir;
};

[[noreturn]] void fail(const char* program, const std::string& message);

BlockRun read_block_run(const char* program, int argc, char** argv);

// DIR/NAME.npy for each input of `graph`, in inputs() order, each of its input's shape.
std::vector<zel_codegen::eval::Tensor> read_block_inputs(
    const char* program, const zel_codegen::graph::ComputeGraph& graph, const std::string& dir);

void write_block_outputs(const char* program, const std::string& dir,
                         const zel_codegen::eval::Evaluation& evaluation);

}  // namespace zel_bench
