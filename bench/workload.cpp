/*
 * Defines the transformer-stack workload's shapes and replays one layer either through the graph
 * builder or through the shape rules alone, both driven by the same eleven-entry operation table.
 * A layer's values (or shapes) are gathered by slot: the input, six weights, then each result as
 * it is made. Each operation reads earlier slots by index. add_layer adds a layer's weights and
 * then calls append_layer, and build_stack chains add_layer from add_input. layer_shapes is the
 * rules-only counterpart. check_stack runs three checks outside timing: from an empty graph, with
 * prebuilt leaves, and the refusal case.
 */
#include "workload.hpp"

#include <variant>

#include "graph/op/rules.hpp"

namespace zel_bench {
namespace {

using zel_codegen::unexpected;
using zel_codegen::graph::AttentionOptions;
using zel_codegen::graph::GemmOptions;
using zel_codegen::graph::InvalidShape;
using zel_codegen::graph::ViewOptions;
using zel_codegen::graph::op::RuleInputs;

// heads holds as many elements as model (16·128·64 = 2·128·512 = 131072), so the views between
// them keep the element count.
const TensorShape model{2, 128, 512};
const TensorShape heads{16, 128, 64};
const ViewOptions to_heads{heads};
const ViewOptions to_model{model};
// In slot order 1-6. w1 widens the last axis to 2048 and w2 narrows it back, which gives slot 16
// its [2, 128, 2048].
const std::array<TensorShape, weights_per_layer> weights{
    TensorShape{512, 512}, TensorShape{512, 512},  TensorShape{512, 512},
    TensorShape{512, 512}, TensorShape{512, 2048}, TensorShape{2048, 512},
};
// Its 2049 rows do not match h's last axis of 2048, so h · w2 is refused.
const TensorShape refused_w2_shape{2049, 512};
// Entry i is the shape of slot 7 + i.
const std::array<TensorShape, operations_per_layer> results{
    model, model, model, heads, heads, heads, heads, model, model, TensorShape{2, 128, 2048}, model,
};

enum class Step : std::uint8_t { matmul, split_heads, attention, merge_heads };

// One operation of a layer: what it does, to the values in which slots.
struct LayerOperation {
    Step step;
    // Slot indices of the operands. Entries past an operation's arity are value-initialised to 0,
    // the input's slot.
    std::array<std::uint8_t, 3> operands;
};

// Every operand slot is below the operation's own slot (7 + its index), so each value is filled
// before it is read.
constexpr std::array<LayerOperation, operations_per_layer> layer_operations{{
    {Step::matmul, {0, 1}},           // q = x · wq
    {Step::matmul, {0, 2}},           // k = x · wk
    {Step::matmul, {0, 3}},           // v = x · wv
    {Step::split_heads, {7}},         // qh
    {Step::split_heads, {8}},         // kh
    {Step::split_heads, {9}},         // vh
    {Step::attention, {10, 11, 12}},  // o = attention(qh, kh, vh)
    {Step::merge_heads, {13}},        // o2
    {Step::matmul, {14, 4}},          // y = o2 · wo
    {Step::matmul, {15, 5}},          // h = y · w1
    {Step::matmul, {16, 6}},          // x_next = h · w2
}};

Expected<ValueId, GraphError> append(ComputeGraph& graph, const LayerOperation& operation,
                                     const LayerValues& values) {
    // Looks values up by slot; operands beyond the step's arity are never asked for.
    const auto operand = [&](std::size_t index) { return values[operation.operands[index]]; };
    switch (operation.step) {
        case Step::matmul:
            return graph.gemm_with_options(operand(0), operand(1), GemmOptions{});
        case Step::split_heads:
            return graph.view(operand(0), heads);
        case Step::attention:
            return graph.flash_attention_with_options(operand(0), operand(1), operand(2),
                                                      AttentionOptions{});
        case Step::merge_heads:
            return graph.view(operand(0), model);
    }
    // Reached only if step holds a value outside the four enumerators.
    return unexpected(InvalidShape{"unknown step"});
}

using LayerShapes = zel_codegen::SmallVector<const TensorShape*, slots_per_layer>;

Expected<TensorShape, GraphError> infer(const LayerOperation& operation,
                                        const LayerShapes& shapes) {
    // All three operand pointers are read for every step. Unused entries are slot 0, which always
    // exists, so the read stays in range. RuleInputs is then given a count of 2, 1 or 3, so only
    // the leading pointers are used.
    const std::array<const TensorShape*, 3> inputs{shapes[operation.operands[0]],
                                                   shapes[operation.operands[1]],
                                                   shapes[operation.operands[2]]};
    namespace op = zel_codegen::graph::op;
    switch (operation.step) {
        case Step::matmul:
            return op::gemm_shape(RuleInputs(inputs.data(), 2), GemmOptions{});
        case Step::split_heads:
            // to_heads and to_model are built once at namespace scope, so each call passes an
            // existing options object.
            return op::view_shape(RuleInputs(inputs.data(), 1), to_heads);
        case Step::attention:
            return op::attention_shape(RuleInputs(inputs.data(), 3), AttentionOptions{});
        case Step::merge_heads:
            return op::view_shape(RuleInputs(inputs.data(), 1), to_model);
    }
    return unexpected(InvalidShape{"unknown step"});
}

std::string describe_slot(std::size_t layer, std::size_t slot) {
    return "layer " + std::to_string(layer) + ", slot " + std::to_string(slot);
}

// Every weight and result of one layer has its workload shape.
std::optional<std::string> check_layer(const ComputeGraph& graph, const LayerValues& values,
                                       std::size_t layer) {
    // After an early stop the size names the first missing slot; for example, 15 means y was never
    // added.
    if (values.size() != slots_per_layer) {
        return describe_slot(layer, values.size()) + " is missing";
    }
    // Slot 0 is skipped: the input's shape is checked as the previous layer's last slot, or by
    // check_from_empty. Slots 1-6 map to weights[slot - 1] and 7-17 to results[slot - 7]; for
    // example, slot 16 maps to results[9], which is [2, 128, 2048].
    for (std::size_t slot = 1; slot < slots_per_layer; ++slot) {
        const TensorShape& expected =
            slot <= weights_per_layer ? weights[slot - 1] : results[slot - 1 - weights_per_layer];
        if (graph.value_shape(values[slot]) != std::optional(expected)) {
            return describe_slot(layer, slot) + " has the shape " +
                   zel_codegen::graph::to_string(graph.value_shape(values[slot])) + ", not " +
                   zel_codegen::graph::to_string(expected);
        }
    }
    return std::nullopt;
}

// A graph of `layers` layers built as the benchmarks build it, with every shape checked.
std::optional<std::string> check_prebuilt_leaves(std::size_t layers) {
    ComputeGraph graph;
    auto input = add_input(graph);
    if (!input) {
        return "the input was refused";
    }
    // Layer L's six weights start at leaves[L * 6].
    const std::vector<ValueId> leaves = add_weights(graph, layers);
    LayerValues values;
    for (std::size_t layer = 0; layer < layers; ++layer) {
        // On a refusal values comes back short, so check_layer returns a fault before the next
        // iteration would dereference the empty input.
        input = append_layer(graph, *input, &leaves[layer * weights_per_layer], values);
        if (auto fault = check_layer(graph, values, layer)) {
            return "with prebuilt leaves, " + *fault;
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_from_empty(std::size_t layers) {
    ComputeGraph graph;
    auto input = add_input(graph);
    if (!input || graph.value_shape(*input) != std::optional(model)) {
        return "the input was refused or misshapen";
    }
    LayerValues values;
    for (std::size_t layer = 0; layer < layers; ++layer) {
        input = add_layer(graph, *input, values);
        if (auto fault = check_layer(graph, values, layer)) {
            return "from an empty graph, " + *fault;
        }
    }
    return std::nullopt;
}

// Layer 1's last product, over a w2 of [2049, 512], is refused and leaves no trace: the next
// request receives the identifier the refused one would have had.
std::optional<std::string> check_refusal() {
    ComputeGraph graph;
    LayerValues values;
    auto input = add_input(graph);
    // With refused_layer at 1, only layer 0 is built normally here.
    for (std::size_t layer = 0; layer < refused_layer && input; ++layer) {
        input = add_layer(graph, *input, values);
    }
    if (!input) {
        return "a layer before the refused one was refused";
    }
    // All six parameters are still added, w2 with [2049, 512]; the operations then run until
    // x_next fails.
    const auto refused = add_layer(graph, *input, values, true);
    if (refused || !std::holds_alternative<InvalidShape>(refused.error())) {
        return "layer 1's w2 of shape [2049, 512] was not refused as an invalid shape";
    }
    // The expected count is the input, six weights and ten results: 17 values.
    if (values.size() != slots_per_layer - 1) {
        return "the refusal came at slot " + std::to_string(values.size()) + ", not at x_next";
    }
    const auto next = graph.host_input("next", model);
    // values.back() is h. If the refused x_next used up no identifier, the next value's number is
    // h's plus one.
    if (!next || next->number() != values.back().number() + 1) {
        return "the refused request used up an identifier";
    }
    return std::nullopt;
}

}  // namespace

const TensorShape& model_shape() {
    return model;
}

const std::array<TensorShape, weights_per_layer>& weight_shapes() {
    return weights;
}

const std::array<TensorShape, operations_per_layer>& result_shapes() {
    return results;
}

const std::array<const char*, weights_per_layer> weight_names{"wq", "wk", "wv", "wo", "w1", "w2"};

Expected<ValueId, GraphError> add_input(ComputeGraph& graph) {
    return graph.host_input("x", model);
}

Expected<ValueId, GraphError> add_layer(ComputeGraph& graph, ValueId input, LayerValues& values,
                                        bool refused_w2) {
    // The entries start as copies of input and are each overwritten before use. A failed parameter
    // returns first, so the placeholder entries never reach append_layer.
    std::array<ValueId, weights_per_layer> leaves{input, input, input, input, input, input};
    for (std::size_t weight = 0; weight < weights_per_layer; ++weight) {
        // Only the last weight, w2, takes the refused shape.
        const bool refused = refused_w2 && weight == weights_per_layer - 1;
        auto leaf =
            graph.parameter(weight_names[weight], refused ? refused_w2_shape : weights[weight]);
        // Returns the parameter's error unchanged, before any operation is appended.
        if (!leaf) {
            return leaf;
        }
        leaves[weight] = *leaf;
    }
    return append_layer(graph, input, leaves.data(), values);
}

std::vector<ValueId> add_weights(ComputeGraph& graph, std::size_t layers) {
    std::vector<ValueId> leaves;
    leaves.reserve(layers * weights_per_layer);
    for (std::size_t layer = 0; layer < layers; ++layer) {
        for (std::size_t weight = 0; weight < weights_per_layer; ++weight) {
            leaves.push_back(*graph.parameter(weight_names[weight], weights[weight]));
        }
    }
    return leaves;
}

Expected<ValueId, GraphError> append_layer(ComputeGraph& graph, ValueId input,
                                           const ValueId* weights, LayerValues& values) {
    // values is reused across layers; clearing it restarts the slots at 0 for this layer.
    values.clear();
    values.push_back(input);
    for (std::size_t weight = 0; weight < weights_per_layer; ++weight) {
        values.push_back(weights[weight]);
    }
    // Each result lands at slot 7 + its index, the numbering the operand table assumes. On a
    // refusal the error is returned, and values keeps every slot made before it.
    for (const LayerOperation& operation : layer_operations) {
        auto result = append(graph, operation, values);
        if (!result) {
            return result;
        }
        values.push_back(*result);
    }
    return values.back();
}

bool layer_shapes(const TensorShape& input,
                  const std::array<TensorShape, weights_per_layer>& layer_weights,
                  std::array<TensorShape, operations_per_layer>& layer_results) {
    // Holds pointers, not copies: input, layer_weights and layer_results must stay in place for
    // the whole call.
    LayerShapes shapes;
    shapes.push_back(&input);
    for (const TensorShape& weight : layer_weights) {
        shapes.push_back(&weight);
    }
    for (std::size_t index = 0; index < operations_per_layer; ++index) {
        auto result = infer(layer_operations[index], shapes);
        if (!result) {
            return false;
        }
        layer_results[index] = std::move(*result);
        // Points at the stored result, not the temporary, so later operations read the filled
        // entry.
        shapes.push_back(&layer_results[index]);
    }
    return true;
}

Expected<ValueId, GraphError> build_stack(ComputeGraph& graph, std::size_t layers) {
    auto output = add_input(graph);
    LayerValues values;
    // Stops at the first refusal; output then carries that error out.
    for (std::size_t layer = 0; layer < layers && output; ++layer) {
        output = add_layer(graph, *output, values);
    }
    return output;
}

std::optional<std::string> check_stack(std::size_t layers) {
    // The three checks run in this order, and the first fault found is returned.
    if (auto fault = check_from_empty(layers)) {
        return fault;
    }
    if (auto fault = check_prebuilt_leaves(layers)) {
        return fault;
    }
    return check_refusal();
}

}  // namespace zel_bench
