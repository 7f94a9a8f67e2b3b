#include <algorithm>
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

// Why the command stopped: a file's fault, reported as FILE: error: MESSAGE like a graph file's,
// or the evaluation's, with no file to name.
struct Failure {
    std::string file;
    std::string message;
};

// The tensors for the graph's inputs in inputs() order: those named by --input read from their
// files, the others made from the seed. Every name is bound to its input, and every input is known
// to be given, before any file is read, so that each file is read for the shape its input has and
// no further. Binding by position lets the seed fill inputs that share a name.
Expected<std::vector<Tensor>, Failure> input_tensors(const graph::ComputeGraph& graph,
                                                     const CommandLine& line) {
    std::vector<NamedTensor> names;
    for (const InputFile& input : line.inputs) {
        names.push_back({input.name, Tensor()});
    }
    const auto bound = bind_by_name(graph, names);
    if (!bound) {
        return unexpected(Failure{{}, bound.error().message});
    }
    if (!line.seed) {
        for (std::size_t position = 0; position < bound->size(); ++position) {
            if ((*bound)[position] == nullptr) {
                const std::string name(graph.inputs()[position].name);
                return unexpected(
                    Failure{{},
                            "input \"" + name + "\" is not given: pass --input " + name +
                                "=FILE.npy, or --seed N to fill the inputs not given"});
            }
        }
    }
    std::vector<Tensor> inputs;
    for (std::size_t position = 0; position < bound->size(); ++position) {
        const graph::GraphInput& input = graph.inputs()[position];
        const Tensor* placeholder = (*bound)[position];
        if (placeholder == nullptr) {
            auto seeded = seeded_tensor(input, *line.seed, position);
            if (!seeded) {
                return unexpected(Failure{{}, std::move(seeded).error()});
            }
            inputs.push_back(std::move(*seeded));
            continue;
        }
        // The binding points at the placeholder of the --input that names this input.
        const auto named = std::find_if(names.begin(), names.end(), [&](const NamedTensor& name) {
            return &name.tensor == placeholder;
        });
        const std::string& file = line.inputs[named - names.begin()].file;
        auto tensor = read_npy(file, input.shape);
        if (!tensor) {
            return unexpected(Failure{file, std::move(tensor).error()});
        }
        inputs.push_back(std::move(*tensor));
    }
    return inputs;
}

// Writes each output k to DIR/output-k.npy, whole or not at all, and names it on standard output.
Expected<void, Failure> write_outputs(const std::filesystem::path& directory,
                                      std::span<const Tensor> outputs, std::ostream& out) {
    std::error_code made;
    std::filesystem::create_directories(directory, made);
    if (made) {
        return unexpected(Failure{directory.string(), "cannot make: " + made.message()});
    }
    for (std::size_t index = 0; index < outputs.size(); ++index) {
        const std::filesystem::path file = directory / ("output-" + std::to_string(index) + ".npy");
        if (auto written = write_npy(file, outputs[index]); !written) {
            return unexpected(Failure{file.string(), std::move(written).error()});
        }
        out << "output " << index << ": " << file.string() << '\n';
    }
    return {};
}

}  // namespace

// Evaluates the graph in FILE: an input named by --input is read from a .npy file, the others are
// filled from the seed N, each with values uniform in [-1, 1) drawn from N and the input's
// position, so that the same seed gives the same values on every machine. Without --output-dir the
// outputs are printed in their text form; with it each output k is written to DIR/output-k.npy (DIR
// made when missing) and named on standard output.
int eval_command(const CommandLine& line, Streams& streams) {
    const auto failed = [&streams](const Failure& failure) {
        streams.err << (failure.file.empty() ? "zel-graph eval" : failure.file)
                    << ": error: " << failure.message << '\n';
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
        return failed({{}, evaluation.error().message});
    }
    if (line.output_dir) {
        if (auto written = write_outputs(*line.output_dir, evaluation->values, streams.out);
            !written) {
            return failed(written.error());
        }
    } else {
        for (std::size_t index = 0; index < evaluation->values.size(); ++index) {
            streams.out << "output " << index << ": " << evaluation->values[index] << '\n';
        }
    }
    return finish_output(streams);
}

}  // namespace zel_graph
