/*
 * Parses the shared command line of the file-driven block programs and moves tensors between the
 * evaluator and .npy files in one directory. read_block_run fills a BlockRun from option-value
 * pairs. read_block_inputs loads one file per graph input, in the graph's input order.
 * write_block_outputs writes each evaluated value by its index. Every error goes through fail(),
 * which exits with status 2, so none of these returns on bad input.
 */
#include "block_files.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "zel_codegen/eval/npy.hpp"

namespace zel_bench {

namespace {

// The whole text must parse: trailing characters, a sign, overflow past uint32 and zero are all
// refused. "4x" stops at the x, and "0" parses but fails the zero check.
std::uint32_t count_argument(const char* program, std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) {
        fail(program, "expected a count of at least 1, not '" + std::string(text) + "'");
    }
    return value;
}

}  // namespace

void fail(const char* program, const std::string& message) {
    std::cerr << program << ": " << message << '\n';
    std::exit(2);
}

BlockRun read_block_run(const char* program, int argc, char** argv) {
    BlockRun run;
    // Walks the arguments in pairs from index 1. A trailing option with no value is skipped here
    // and rejected by the argc check below. A repeated option overwrites the earlier one.
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string_view option = argv[index];
        const std::string_view value = argv[index + 1];
        if (option == "--batch") {
            run.shape.batch = count_argument(program, value);
        } else if (option == "--sequence") {
            run.shape.sequence = count_argument(program, value);
        } else if (option == "--threads") {
            run.threads = count_argument(program, value);
        } else if (option == "--repeats") {
            run.repeats = count_argument(program, value);
        } else if (option == "--dir") {
            run.dir = value;
        } else {
            fail(program, "unknown option '" + std::string(option) + "'");
        }
    }
    // batch and sequence start at 0 in BlockRun, so this catches their absence, while threads and
    // repeats keep their defaults of 1 and 5. An even argc means one unpaired argument: "PROGRAM
    // --batch" gives argc 2.
    if (run.shape.batch == 0 || run.shape.sequence == 0 || run.dir.empty() || argc % 2 == 0) {
        fail(program, "usage: " + std::string(program) +
                          " --batch B --sequence S --threads T --repeats R --dir DIR");
    }
    return run;
}

std::vector<zel_codegen::eval::Tensor> read_block_inputs(
    const char* program, const zel_codegen::graph::ComputeGraph& graph, const std::string& dir) {
    std::vector<zel_codegen::eval::Tensor> inputs;
    for (const zel_codegen::graph::GraphInput& input : graph.inputs()) {
        // Input x is read from DIR/x.npy, and read_npy is given the shape the graph expects for
        // it.
        const std::string file = dir + "/" + std::string(input.name) + ".npy";
        auto tensor = zel_codegen::eval::read_npy(file, input.shape);
        if (!tensor) {
            fail(program, file + ": " + tensor.error());
        }
        // Kept in graph.inputs() order, the same order input_views uses for generated inputs.
        inputs.push_back(std::move(*tensor));
    }
    return inputs;
}

void write_block_outputs(const char* program, const std::string& dir,
                         const zel_codegen::eval::Evaluation& evaluation) {
    for (std::size_t output = 0; output < evaluation.values.size(); ++output) {
        // Files are numbered from 0 in the order of evaluation.values.
        const std::string file = dir + "/output-" + std::to_string(output) + ".npy";
        const auto written = zel_codegen::eval::write_npy(file, evaluation.values[output]);
        if (!written) {
            fail(program, file + ": " + written.error());
        }
    }
}

}  // namespace zel_bench
