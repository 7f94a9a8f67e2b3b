/*
 * Compares a ComputeGraph built by the library against a ReferenceGraph model of what it should
 * hold, and returns the first difference in words or an empty string. Both entry points first
 * compare list counts and probe value numbers beyond the model's, so later lookups by position
 * stay in range. whole_difference then checks every value and every position, while
 * tail_difference checks only the last one and one chosen by spot. A repeat's body region is
 * checked by the same operation check, through a ShapeOf lookup that reads the region's own value
 * shapes instead of the graph's.
 */
#include "graph_comparison.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace zel_fuzz {
namespace {

namespace graph = zel_codegen::graph;

using ShapeOf = std::function<const graph::TensorShape*(graph::ValueId)>;

// A missing shape never matches, even when the model expects empty extents.
bool same_extents(const graph::TensorShape* actual, const Extents& expected) {
    return actual != nullptr && std::ranges::equal(actual->extents, expected);
}

// Compares ValueIds with expected numbers element by element through number(); the lengths must
// match too.
template <class Values>
bool same_values(const Values& actual, std::span<const std::uint32_t> expected) {
    return std::ranges::equal(actual, expected, {},
                              [](graph::ValueId value) { return value.number(); });
}

std::string shape_text(const graph::TensorShape* shape) {
    return shape == nullptr ? "none" : graph::to_string(*shape);
}

// Checks one input in the order name, kind, value, shape and reports the first that differs; the
// expected shape is looked up under the model's value number.
std::string input_difference(const graph::ComputeGraph& graph, const ReferenceGraph& model,
                             std::size_t position) {
    const graph::GraphInput actual = graph.inputs()[position];
    const ReferenceInput& expected = model.inputs()[position];
    const auto where = [position] { return "input " + std::to_string(position); };
    if (actual.name != expected.name) {
        // Names may be arbitrary bytes of any length, so the message shows only their lengths and
        // first 16 bytes; a name cut to its first byte shows as 1 byte against the expected
        // length.
        return where() + " has a name of " + std::to_string(actual.name.size()) +
               " bytes, starting with '" + std::string(actual.name.substr(0, 16)) + "'; expected " +
               std::to_string(expected.name.size()) + " bytes, starting with '" +
               expected.name.substr(0, 16) + "'";
    }
    // The model marks an input only with a parameter flag; any other input is expected to be a
    // host input.
    const graph::GraphInputKind kind =
        expected.parameter ? graph::GraphInputKind::Parameter : graph::GraphInputKind::Host;
    if (actual.kind != kind) {
        return where() + " is not a " + (expected.parameter ? "parameter" : "host input");
    }
    if (actual.value.number() != expected.value) {
        return where() + " stands for " + graph::to_string(actual.value) + ", expected ValueId(" +
               std::to_string(expected.value) + ")";
    }
    if (!same_extents(&actual.shape, model.shape(expected.value))) {
        return where() + " has the shape " + graph::to_string(actual.shape) + ", expected " +
               extents_text(model.shape(expected.value));
    }
    return "";
}

// Declared ahead because checking a repeat's options recurses into its body, whose operations go
// through operation_difference and so back into options_difference.
std::string region_difference(const graph::Region& actual, const ReferenceRepeat& expected);

// The options KindView gives for the kind, and no options of any other kind.
std::string options_difference(graph::KindView view, const ReferenceOperation& expected) {
    const Rule& rule = expected.rule;
    // Counts how many option accessors answer. A kind without options in kind_traits must have
    // none answer, and a kind with options exactly one; the switch then checks that it is the
    // right one.
    const int present = (view.gemm() != nullptr) + (view.add() != nullptr) +
                        (view.view() != nullptr) + (view.flash_attention() != nullptr) +
                        (view.repeat() != nullptr) + (view.transpose() != nullptr) +
                        (view.layer_norm() != nullptr);
    if (present != (graph::kind_traits(rule.kind).options.empty() ? 0 : 1)) {
        return "KindView gives options of " + std::to_string(present) + " kinds";
    }
    switch (rule.kind) {
        case Rule::Kind::Gemm:
            if (view.gemm() == nullptr || view.gemm()->transpose_left != rule.transpose_left ||
                view.gemm()->transpose_right != rule.transpose_right) {
                return "the GEMM options differ";
            }
            return "";
        case Rule::Kind::Gelu:
        case Rule::Kind::Relu:
            return "";
        case Rule::Kind::Add:
            // The reference keeps no broadcasting mode for additions, so each addition is expected
            // to use NumPy broadcasting.
            if (view.add() == nullptr || view.add()->broadcasting != graph::BroadcastMode::Numpy) {
                return "the addition options differ";
            }
            return "";
        case Rule::Kind::View:
            if (view.view() == nullptr || !same_extents(&view.view()->shape, rule.view_target)) {
                return "the view options differ";
            }
            return "";
        case Rule::Kind::FlashAttention: {
            const graph::AttentionOptions* options = view.flash_attention();
            if (options == nullptr || options->causal != rule.causal) {
                return "the attention options differ in causal";
            }
            // The scale is compared by its bits: an empty as_value must meet an empty scale_bits,
            // and a stored float must match bit for bit, so -0.0 and 0.0 differ.
            const std::optional<float> scale = options->scale.as_value();
            const std::optional<std::uint32_t> bits =
                scale ? std::optional(std::bit_cast<std::uint32_t>(*scale)) : std::nullopt;
            if (bits != rule.scale_bits) {
                return "the attention options differ in scale";
            }
            return "";
        }
        case Rule::Kind::Repeat: {
            const graph::Repeat* repeat = view.repeat();
            // Count, carried inputs and invariant inputs compare directly; iterated inputs are
            // sequence identifiers compared by number; the body region comes last.
            if (repeat == nullptr || repeat->count != expected.repeat->count ||
                repeat->carried_inputs != expected.repeat->carried ||
                repeat->invariant_inputs != expected.repeat->invariant ||
                !std::ranges::equal(repeat->iterated_inputs, expected.repeat->iterated, {},
                                    [](graph::ValueSequenceId id) { return id.number(); })) {
                return "the repeat options differ";
            }
            return region_difference(repeat->body, *expected.repeat);
        }
        case Rule::Kind::Transpose:
            if (view.transpose() == nullptr ||
                !std::ranges::equal(view.transpose()->permutation, rule.permutation)) {
                return "the transpose options differ";
            }
            return "";
        case Rule::Kind::LayerNorm:
            if (view.layer_norm() == nullptr || view.layer_norm()->axis != rule.axis ||
                std::bit_cast<std::uint32_t>(view.layer_norm()->epsilon) != rule.epsilon_bits) {
                return "the layer normalization options differ";
            }
            return "";
    }
    return "";
}

// Checks the operation at one position of a scope, either the whole graph or a repeat's body.
// shape_of says where result shapes are found, so one check serves both.
std::string operation_difference(const graph::Operation& actual, std::size_t position,
                                 const ShapeOf& shape_of, const ReferenceScope& scope) {
    const ReferenceOperation& expected = scope.operations()[position];
    const auto where = [position] { return "operation " + std::to_string(position); };
    // An operation's identifier must be its position in its own list.
    if (actual.id.number() != position) {
        return where() + " has another identifier";
    }
    if (!same_values(actual.inputs, expected.operands)) {
        return where() + " has other operands";
    }
    if (!same_values(actual.results, expected.results)) {
        return where() + " has other results";
    }
    for (const std::uint32_t result : expected.results) {
        // A result that shape_of cannot find gives null, which never matches.
        const graph::TensorShape* shape = shape_of(graph::detail::make_id<graph::ValueId>(result));
        if (!same_extents(shape, scope.shape(result))) {
            return where() + " gives %" + std::to_string(result) + " the shape " +
                   shape_text(shape) + ", expected " + extents_text(scope.shape(result));
        }
    }
    const graph::KindView view(actual);
    // The kind is checked before the options, so options are compared only between operations of
    // the same kind.
    if (view.kind() != expected.rule.kind) {
        return where() + " is a " + graph::to_string(view.kind()) + ", expected a " +
               graph::to_string(expected.rule.kind);
    }
    if (std::string difference = options_difference(view, expected); !difference.empty()) {
        return where() + ": " + difference;
    }
    return "";
}

// Checks a body region in the order arguments, yields, value count, each value's shape, then each
// operation.
std::string region_difference(const graph::Region& actual, const ReferenceRepeat& expected) {
    const ReferenceScope& body = expected.body;
    // The body's arguments must be its values 0 to n-1 in order; for three arguments that is {0,
    // 1, 2}.
    std::vector<std::uint32_t> arguments(expected.arguments());
    for (std::uint32_t at = 0; at < arguments.size(); ++at) {
        arguments[at] = at;
    }
    if (!same_values(actual.arguments, arguments)) {
        return "the body has other arguments";
    }
    if (!same_values(actual.yields, expected.yields)) {
        return "the body yields other values";
    }
    if (actual.value_shapes.size() != body.size()) {
        return "the body has " + std::to_string(actual.value_shapes.size()) + " values, expected " +
               std::to_string(body.size());
    }
    std::uint32_t number = 0;
    // Walks value_shapes in iteration order and expects the numbers 0, 1, 2 and so on with no gap,
    // each with the model's shape for that number.
    for (const auto& [value, shape] : actual.value_shapes) {
        if (value.number() != number || !same_extents(&shape, body.shape(number))) {
            return "the body's value " + std::to_string(number) + " differs";
        }
        ++number;
    }
    if (actual.operations.size() != body.operations().size()) {
        return "the body has " + std::to_string(actual.operations.size()) +
               " operations, expected " + std::to_string(body.operations().size());
    }
    // Body values are looked up in the region's own shapes, since the body numbers its values from
    // 0.
    const ShapeOf shape_of = [&actual](graph::ValueId value) -> const graph::TensorShape* {
        const auto found = actual.value_shapes.find(value);
        return found == actual.value_shapes.end() ? nullptr : &found->second;
    };
    for (std::size_t position = 0; position < actual.operations.size(); ++position) {
        if (std::string difference =
                operation_difference(actual.operations[position], position, shape_of, body);
            !difference.empty()) {
            return "in the body, " + difference;
        }
    }
    return "";
}

// The returned function holds a reference to graph and must not outlive it; items_difference uses
// it only within one call.
ShapeOf shapes_of(const graph::ComputeGraph& graph) {
    return [&graph](graph::ValueId value) -> const graph::TensorShape* {
        const graph::OptionalShapeRef shape = graph.value_shape(value);
        return shape ? &*shape : nullptr;
    };
}

std::string sequence_difference(const graph::ComputeGraph& graph, const ReferenceGraph& model,
                                std::size_t position) {
    const graph::ValueSequence& actual = graph.sequences()[position];
    const ReferenceSequence& expected = model.sequences()[position];
    if (actual.id.number() != position || actual.name != expected.name ||
        !same_values(actual.values, expected.values)) {
        return "sequence " + std::to_string(position) + " differs";
    }
    return "";
}

// A number below the model's count must have the model's shape. A higher number, one the model
// never handed out, must have no shape in the graph.
std::string value_difference(const graph::ComputeGraph& graph, const ReferenceGraph& model,
                             std::uint64_t number) {
    const graph::ValueId value =
        graph::detail::make_id<graph::ValueId>(static_cast<std::uint32_t>(number));
    const graph::OptionalShapeRef shape = graph.value_shape(value);
    if (number < model.size()) {
        if (!shape || !std::ranges::equal(shape->extents, model.shape(value.number()))) {
            return graph::to_string(value) + " has the shape " + graph::to_string(shape) +
                   ", expected " + extents_text(model.shape(value.number()));
        }
    } else if (shape) {
        return graph::to_string(value) + ", never handed out, has the shape " +
               graph::to_string(shape);
    }
    return "";
}

std::string count_difference(const graph::ComputeGraph& graph, const ReferenceGraph& model) {
    // Counts come first, so later lookups by position that are in range of the model's lists are
    // also in range of the graph's.
    if (graph.inputs().size() != model.inputs().size() ||
        graph.operations().size() != model.operations().size() ||
        graph.sequences().size() != model.sequences().size() ||
        graph.outputs().size() != model.outputs().size()) {
        return "the graph holds " + std::to_string(graph.inputs().size()) + " inputs, " +
               std::to_string(graph.operations().size()) + " operations, " +
               std::to_string(graph.sequences().size()) + " sequences and " +
               std::to_string(graph.outputs().size()) + " outputs, expected " +
               std::to_string(model.inputs().size()) + ", " +
               std::to_string(model.operations().size()) + ", " +
               std::to_string(model.sequences().size()) + " and " +
               std::to_string(model.outputs().size());
    }
    // Two probes for values the model never made: the first number past its values, and the
    // largest 32-bit number. A graph with even one extra value fails the first probe.
    for (const std::uint64_t number : {model.size(), std::uint64_t{4294967295}}) {
        if (std::string difference = value_difference(graph, model, number); !difference.empty()) {
            return difference;
        }
    }
    return "";
}

// The items of graph at the given positions of each list, which must be valid.
std::string items_difference(const graph::ComputeGraph& graph, const ReferenceGraph& model,
                             std::uint64_t input, std::uint64_t operation, std::uint64_t sequence,
                             std::uint64_t output) {
    // Positions past a list's end are skipped. This lets whole_difference walk to the longest list
    // and lets tail_difference pass a wrapped index for an empty list.
    if (input < model.inputs().size()) {
        if (std::string difference = input_difference(graph, model, input); !difference.empty()) {
            return difference;
        }
    }
    if (operation < model.operations().size()) {
        if (std::string difference = operation_difference(graph.operations()[operation], operation,
                                                          shapes_of(graph), model);
            !difference.empty()) {
            return difference;
        }
    }
    if (sequence < model.sequences().size()) {
        if (std::string difference = sequence_difference(graph, model, sequence);
            !difference.empty()) {
            return difference;
        }
    }
    if (output < model.outputs().size() &&
        graph.outputs()[output].number() != model.outputs()[output]) {
        return "output " + std::to_string(output) + " differs";
    }
    return "";
}

// Whether the operations hold a kind that graph files cannot hold yet: Transpose, LayerNorm and
// Relu are printed, but the reader learns them after its rewrite.
// The graph's text form reads back to a graph whose text form is the same: the form says all the
// graph holds, which the comparisons above have held to the reference.
std::string text_difference(const graph::ComputeGraph& graph) {
    // Prints the graph, reads the text back and prints that graph again; the two texts must be
    // equal, and a text that fails to read back is reported with the reader's error.
    const std::string text = graph::to_text(graph);
    const auto read = graph::parse_graph(text);
    if (!read) {
        return "the text form does not read back: " + graph::to_string(read.error());
    }
    if (graph::to_text(*read) != text) {
        return "the text form reads back as another text";
    }
    return "";
}

}  // namespace

// Checks counts and probes, every value the model made, and every position of every list; the text
// round trip runs only when with_text is set.
std::string whole_difference(const graph::ComputeGraph& graph, const ReferenceGraph& model,
                             bool with_text) {
    if (std::string difference = count_difference(graph, model); !difference.empty()) {
        return difference;
    }
    for (std::uint64_t number = 0; number < model.size(); ++number) {
        if (std::string difference = value_difference(graph, model, number); !difference.empty()) {
            return difference;
        }
    }
    // One walk over the longest list covers all four lists.
    const std::size_t longest = std::max({model.inputs().size(), model.operations().size(),
                                          model.sequences().size(), model.outputs().size()});
    for (std::size_t position = 0; position < longest; ++position) {
        if (std::string difference =
                items_difference(graph, model, position, position, position, position);
            !difference.empty()) {
            return difference;
        }
    }
    return with_text ? text_difference(graph) : "";
}

// A cheaper check: after the counts, only the last value and one picked by spot, then the last
// item of each list and one picked by spot.
std::string tail_difference(const graph::ComputeGraph& graph, const ReferenceGraph& model,
                            std::uint64_t spot) {
    if (std::string difference = count_difference(graph, model); !difference.empty()) {
        return difference;
    }
    if (model.size() != 0) {
        // spot modulo the value count always gives a valid number; for example, spot 10 with 4
        // values checks value 2. The guard above avoids a modulo by zero and avoids model.size() -
        // 1 wrapping.
        for (const std::uint64_t number : {model.size() - 1, spot % model.size()}) {
            if (std::string difference = value_difference(graph, model, number);
                !difference.empty()) {
                return difference;
            }
        }
    }
    // For an empty list, size - 1 wraps to the largest size_t and at_spot gives 0; both are past
    // the end, so items_difference skips them.
    const auto last = [](std::size_t size) { return size - 1; };
    const auto at_spot = [spot](std::size_t size) { return size == 0 ? 0 : spot % size; };
    if (std::string difference = items_difference(
            graph, model, last(model.inputs().size()), last(model.operations().size()),
            last(model.sequences().size()), last(model.outputs().size()));
        !difference.empty()) {
        return difference;
    }
    return items_difference(graph, model, at_spot(model.inputs().size()),
                            at_spot(model.operations().size()), at_spot(model.sequences().size()),
                            at_spot(model.outputs().size()));
}

}  // namespace zel_fuzz
