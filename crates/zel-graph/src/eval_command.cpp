#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "command.hpp"
#include "graph_file.hpp"
#include "zel_codegen/eval/evaluate.hpp"
#include "zel_codegen/eval/npy.hpp"
#include "zel_codegen/eval/tensor.hpp"

namespace zel_graph {
namespace {

using namespace zel_codegen::eval;
namespace graph = zel_codegen::graph;
using zel_codegen::Expected;
using zel_codegen::unexpected;

// Values uniform in [-1, 1) from the seed and the input's position, the same on every machine: the
// C++ standard fixes the generator's every bit, and each value is built from its top 24 bits. An
// input too large to hold is refused, not thrown out of the command.
Expected<Tensor, std::string> seeded_tensor(const graph::GraphInput& input, std::uint64_t seed,
                                            std::size_t position) {
    const std::string refusal =
        "cannot fill input \"" + std::string(input.name) + "\" from the seed: ";
    const std::optional<std::uint64_t> count = input.shape.checked_elements();
    if (!count) {
        return unexpected(refusal + "its element count exceeds 2^64 - 1");
    }
    std::vector<float> values;
    try {
        values.resize(*count);
    } catch (const std::exception&) {
        return unexpected(refusal + "no memory for " + std::to_string(*count) + " elements");
    }
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           static_cast<std::uint32_t>(position)};
    std::mt19937_64 generator(sequence);
    for (float& value : values) {
        value = static_cast<float>(generator() >> 40) * 0x1p-23f - 1.0f;
    }
    auto tensor = Tensor::from_values(input.shape, values);
    if (!tensor) {
        return unexpected(refusal + std::move(tensor).error().message);
    }
    return std::move(tensor).value();
}

// The tensors for the graph's inputs in inputs() order: those named by --input read from their
// files, the others made from the seed. Binding by position lets the seed fill inputs that share a
// name.
Expected<std::vector<Tensor>, std::string> input_tensors(const graph::ComputeGraph& graph,
                                                         const CommandLine& line) {
    std::vector<NamedTensor> given;
    for (const auto& [name, file] : line.inputs) {
        auto tensor = read_npy(file);
        if (!tensor) {
            return unexpected(std::move(tensor).error());
        }
        given.push_back({name, std::move(*tensor)});
    }
    auto bound = bind_by_name(graph, given);
    if (!bound) {
        return unexpected(std::move(bound).error().message);
    }
    std::vector<Tensor> inputs;
    std::size_t position = 0;
    for (const graph::GraphInput& input : graph.inputs()) {
        if (const Tensor* tensor = (*bound)[position]) {
            inputs.push_back(*tensor);
        } else if (!line.seed) {
            const std::string name(input.name);
            return unexpected("input \"" + name + "\" is not given: pass --input " + name +
                              "=FILE.npy, or --seed N to fill the inputs not given");
        } else {
            auto seeded = seeded_tensor(input, *line.seed, position);
            if (!seeded) {
                return unexpected(std::move(seeded).error());
            }
            inputs.push_back(std::move(*seeded));
        }
        ++position;
    }
    return inputs;
}

}  // namespace

// Evaluates the graph in FILE: an input named by --input is read from a .npy file, the others are
// filled from the seed N, each with values uniform in [-1, 1) drawn from N and the input's
// position, so that the same seed gives the same values on every machine. Without --output-dir the
// outputs are printed in their text form; with it each output k is written to DIR/output-k.npy (DIR
// made when missing) and named on standard output.
int eval_command(const CommandLine& line, Streams& streams) {
    std::ostream& out = streams.out;
    std::ostream& err = streams.err;
    const auto failed = [&err](const std::string& message) {
        err << "zel-graph eval: error: " << message << '\n';
        return exit_bad_graph;
    };
    auto graph = read_graph_file(line.files[0], streams);
    if (!graph) {
        return exit_bad_graph;
    }
    auto inputs = input_tensors(*graph, line);
    if (!inputs) {
        return failed(inputs.error());
    }
    auto evaluation = evaluate(*graph, std::span<const Tensor>(*inputs));
    if (!evaluation) {
        return failed(evaluation.error().message);
    }

    if (line.output_dir) {
        const std::filesystem::path directory(*line.output_dir);
        std::error_code made;
        std::filesystem::create_directories(directory, made);
        if (made) {
            return failed("cannot make " + directory.string() + ": " + made.message());
        }
        for (std::size_t index = 0; index < evaluation->values.size(); ++index) {
            const std::filesystem::path file =
                directory / ("output-" + std::to_string(index) + ".npy");
            if (auto written = write_npy(file, evaluation->values[index]); !written) {
                return failed(written.error());
            }
            out << "output " << index << ": " << file.string() << '\n';
        }
    } else {
        for (std::size_t index = 0; index < evaluation->values.size(); ++index) {
            out << "output " << index << ": " << evaluation->values[index] << '\n';
        }
    }
    return finish_output(streams);
}

}  // namespace zel_graph
