/*
 * Evaluates a compute graph on given tensors, bound to its inputs either by position or by name.
 * Both evaluate overloads reduce their inputs to one tensor pointer per graph input, in graph
 * input order, and hand that list to run_bound. run_bound checks each tensor against its input's
 * shape and element count, and checks the requested values against the graph's value slots, all
 * before anything runs. It then fills a value table indexed by value number, drops inputs that
 * nothing reads, and runs the interpreter. The requested values, or the graph's outputs when none
 * are requested, are copied out together with the meter's peak bytes.
 */
#include "zel_codegen/eval/evaluate.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "extents_text.hpp"
#include "interpreter.hpp"
#include "last_use.hpp"
#include "storage.hpp"

namespace zel_codegen::eval {

namespace {

EvalError error(EvalErrorKind kind, std::string message) {
    return {kind, std::move(message)};
}

// Names an input by both its name and its position, since two inputs may share a name, for example
// input "x" (input 2).
std::string describe(const graph::GraphInput& input, std::size_t position) {
    return "input \"" + std::string(input.name) + "\" (input " + std::to_string(position) + ")";
}

// The number of value slots of the graph's scope: its values are numbered densely from 0.
std::size_t graph_value_count(const graph::ComputeGraph& graph) {
    // The count is one past the highest number any input or result uses. For example, inputs 0 and
    // 1 with operation results 2 and 5 give 6 slots; numbers that nothing makes stay empty.
    std::size_t count = 0;
    for (const graph::GraphInput& input : graph.inputs()) {
        count = std::max<std::size_t>(count, input.value.number() + 1);
    }
    for (const graph::Operation& operation : graph.operations()) {
        for (const graph::ValueId result : operation.results) {
            count = std::max<std::size_t>(count, result.number() + 1);
        }
    }
    return count;
}

// Checks that each bound tensor has its graph input's shape and as many elements as that shape.
Expected<void, EvalError> check_bound(const graph::ComputeGraph& graph,
                                      std::span<const Tensor* const> bound) {
    // `bound` holds one non-null pointer per graph input, in graph input order. Both evaluate
    // overloads ensure this before calling run_bound.
    std::size_t position = 0;
    for (const graph::GraphInput& input : graph.inputs()) {
        const Tensor& tensor = *bound[position];
        // The shape is compared first, so a tensor of the wrong shape is reported as a shape error
        // rather than as a buffer length error.
        if (tensor.shape() != input.shape) {
            return unexpected(error(EvalErrorKind::InputShape,
                                    describe(input, position) + " has shape " +
                                        extents_text(tensor.shape()) + "; the graph's is " +
                                        extents_text(input.shape)));
        }
        // Every tensor is made with a shape whose elements can be counted.
        const std::uint64_t count = tensor.shape().elements();
        if (count != tensor.values().size()) {
            return unexpected(error(EvalErrorKind::BufferLength,
                                    describe(input, position) + " holds " +
                                        std::to_string(tensor.values().size()) +
                                        " elements; its shape " + extents_text(input.shape) +
                                        " has " + std::to_string(count)));
        }
        ++position;
    }
    return {};
}

Expected<Evaluation, EvalError> run_bound(const graph::ComputeGraph& graph,
                                          std::span<const Tensor* const> bound,
                                          const EvalRequest& request) {
    // Every input check and every requested-value check below fails before any storage is metered
    // or any operation runs.
    if (auto checked = check_bound(graph, bound); !checked) {
        return unexpected(std::move(checked).error());
    }
    const std::size_t value_count = graph_value_count(graph);
    // An empty request means the graph's outputs.
    const std::span<const graph::ValueId> requested =
        request.values.empty() ? graph.outputs() : std::span<const graph::ValueId>(request.values);
    for (const graph::ValueId value : requested) {
        // A requested number at or past the slot count is refused here, before the run.
        if (value.number() >= value_count) {
            return unexpected(error(EvalErrorKind::UnknownValue,
                                    "the graph has no value " + graph::to_string(value)));
        }
    }

    // The meter is shared with the interpreter, which counts its allocations against it; its peak
    // is read once the run ends.
    auto meter = std::make_shared<MemoryMeter>();
    ValueTable values(value_count);
    std::size_t position = 0;
    for (const graph::GraphInput& input : graph.inputs()) {
        // Each bound tensor goes into the slot of its input's value number; `position` follows the
        // graph input order that `bound` was built in.
        values[input.value.number()] = *bound[position++];
    }
    // `last` is built with the requested values, so the interpreter leaves those values in the
    // table for the reads below.
    const LastUse last = LastUse::of_graph(graph, value_count, requested);
    for (const graph::GraphInput& input : graph.inputs()) {
        // An input that no operation reads is dropped before the run, because run_scope drops
        // values only at their last read.
        if (last[input.value] == LastUse::unread) {
            values[input.value.number()].reset();
        }
    }
    if (auto ran = Interpreter(graph, meter).run(values, last); !ran) {
        return unexpected(std::move(ran).error());
    }

    Evaluation evaluation;
    for (const graph::ValueId value : requested) {
        // Each slot is dereferenced without a check, because it relies on `last` having kept every
        // requested value.
        evaluation.values.push_back(*values[value.number()]);
    }
    evaluation.peak_bytes = meter->peak();
    return evaluation;
}

}  // namespace

Expected<Evaluation, EvalError> evaluate(const graph::ComputeGraph& graph,
                                         std::span<const Tensor> inputs,
                                         const EvalRequest& request) {
    // A wrong count is refused before any tensor is looked at; after this check, the i-th tensor
    // binds the i-th graph input.
    if (inputs.size() != graph.inputs().size()) {
        return unexpected(
            error(EvalErrorKind::InputCount, "expected " + std::to_string(graph.inputs().size()) +
                                                 " input tensors, one per graph input; got " +
                                                 std::to_string(inputs.size())));
    }
    std::vector<const Tensor*> bound;
    for (const Tensor& tensor : inputs) {
        bound.push_back(&tensor);
    }
    return run_bound(graph, bound, request);
}

Expected<std::vector<const Tensor*>, EvalError> bind_by_name(const graph::ComputeGraph& graph,
                                                             std::span<const NamedTensor> inputs) {
    // Each name's graph inputs by position: binding by name needs exactly one.
    std::map<std::string, std::vector<std::size_t>, std::less<>> positions;
    // Inputs are grouped by name with their positions. For example, inputs named "x" at 0 and 2
    // give positions["x"] = {0, 2}.
    std::size_t position = 0;
    for (const graph::GraphInput& input : graph.inputs()) {
        positions[std::string(input.name)].push_back(position++);
    }
    // A null entry marks an input not yet given. Any entry still null is refused by the named
    // evaluate overload as a missing input.
    std::vector<const Tensor*> bound(graph.inputs().size(), nullptr);
    for (const NamedTensor& named : inputs) {
        const auto found = positions.find(named.name);
        // A name that matches no graph input is refused outright, rather than ignored.
        if (found == positions.end()) {
            return unexpected(error(EvalErrorKind::UnknownInput,
                                    "no input of the graph is named \"" + named.name + "\""));
        }
        // A name shared by several inputs cannot be bound by name at all, even once; such inputs
        // are bound by position instead.
        if (found->second.size() > 1) {
            return unexpected(
                error(EvalErrorKind::AmbiguousInput, std::to_string(found->second.size()) +
                                                         " inputs of the graph are named \"" +
                                                         named.name + "\"; bind them by position"));
        }
        // `slot` is a reference, so the assignment below fills `bound` itself.
        const Tensor*& slot = bound[found->second.front()];
        // A second tensor for a slot already filled is refused, instead of replacing the first.
        if (slot != nullptr) {
            return unexpected(error(EvalErrorKind::DuplicateInput,
                                    "input \"" + named.name + "\" is given twice"));
        }
        slot = &named.tensor;
    }
    // Entries may still be null here; the caller decides whether a missing input is an error.
    return bound;
}

Expected<Evaluation, EvalError> evaluate(const graph::ComputeGraph& graph,
                                         std::span<const NamedTensor> inputs,
                                         const EvalRequest& request) {
    auto bound = bind_by_name(graph, inputs);
    if (!bound) {
        return unexpected(std::move(bound).error());
    }
    std::size_t position = 0;
    for (const graph::GraphInput& input : graph.inputs()) {
        // Every graph input must be bound before the run; the first unbound input is reported by
        // name and position.
        if ((*bound)[position] == nullptr) {
            return unexpected(
                error(EvalErrorKind::MissingInput, describe(input, position) + " is not given"));
        }
        ++position;
    }
    return run_bound(graph, *bound, request);
}

}  // namespace zel_codegen::eval
