/*
 * Prints a ReferenceGraph as the lines of the graph text: inputs with their value numbers, kind
 * and shape, then each operation with results, kind, operands, options and result shapes, then
 * sequences by position, then outputs. operation_lines recurses into each repeat, printing after
 * the repeat's own line a body header listing its arguments and shapes, the body's operations four
 * spaces deeper, and a yield line. The helpers above it format flags, quoted names, value lists,
 * floats and each kind's options.
 */
#include <bit>
#include <charconv>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "graph_reference.hpp"

namespace zel_fuzz {
namespace {

const char* flag(bool value) {
    return value ? "true" : "false";
}

std::string quoted(std::string_view name) {
    for (const char byte : name) {
        // A name holding a control byte, a byte outside printable ASCII (negative when char is
        // signed, so also below 0x20), a quote or a backslash prints as name_hole instead of being
        // escaped.
        if (byte < 0x20 || byte > 0x7e || byte == '"' || byte == '\\') {
            return std::string("\"") + name_hole + '"';
        }
    }
    return "\"" + std::string(name) + "\"";
}

// Example: [0, 3] gives "%0, %3"; an empty list gives an empty string.
std::string value_list(std::span<const std::uint32_t> values) {
    std::string text;
    for (std::size_t at = 0; at < values.size(); ++at) {
        text += (at == 0 ? "%" : ", %") + std::to_string(values[at]);
    }
    return text;
}

// The shortest text that reads back as the same number.
std::string float_text(std::uint32_t bits) {
    char text[32];
    // The bits are reinterpreted as a float, and 32 characters hold any float's shortest form.
    const auto written = std::to_chars(text, text + sizeof text, std::bit_cast<float>(bits));
    return std::string(text, written.ptr);
}

std::string options_text(const ReferenceOperation& operation) {
    const Rule& rule = operation.rule;
    switch (rule.kind) {
        case Rule::Kind::Gemm:
            return std::string(" {transpose_left: ") + flag(rule.transpose_left) +
                   ", transpose_right: " + flag(rule.transpose_right) + "}";
        case Rule::Kind::Gelu:
            return "";
        case Rule::Kind::Add:
            return " {broadcasting: numpy}";
        case Rule::Kind::View:
            return " {shape: " + extents_text(rule.view_target) + "}";
        case Rule::Kind::FlashAttention:
            // Without scale_bits the derived scale prints as the word inverse_sqrt_query_width.
            return std::string(" {causal: ") + flag(rule.causal) + ", scale: " +
                   (rule.scale_bits ? float_text(*rule.scale_bits) : "inverse_sqrt_query_width") +
                   "}";
        case Rule::Kind::Repeat: {
            const ReferenceRepeat& repeat = *operation.repeat;
            // Example: count 4, carried 1, invariant 0 and iterated [2] give " {count: 4, carried:
            // 1, invariant: 0, iterated: [sequence 2]}".
            std::string text = " {count: " + std::to_string(repeat.count) +
                               ", carried: " + std::to_string(repeat.carried) +
                               ", invariant: " + std::to_string(repeat.invariant) + ", iterated: [";
            for (std::size_t at = 0; at < repeat.iterated.size(); ++at) {
                text +=
                    (at == 0 ? "sequence " : ", sequence ") + std::to_string(repeat.iterated[at]);
            }
            return text + "]}";
        }
    }
    std::abort();
}

// Indexed by the kind's numeric value, so its order follows the enumeration's order.
constexpr const char* kind_names[] = {"Gemm", "Gelu", "Add", "View", "FlashAttention", "Repeat"};

void operation_lines(const ReferenceScope& scope, const std::string& indent,
                     std::vector<std::string>& lines) {
    for (std::size_t position = 0; position < scope.operations().size(); ++position) {
        const ReferenceOperation& operation = scope.operations()[position];
        // Example: "operation 0: %2 = Add(%0, %1) {broadcasting: numpy} : [2, 3]".
        std::string line = indent + "operation " + std::to_string(position) + ": " +
                           value_list(operation.results) + " = " +
                           kind_names[static_cast<int>(operation.rule.kind)] + "(" +
                           value_list(operation.operands) + ")" + options_text(operation) + " : ";
        for (std::size_t at = 0; at < operation.results.size(); ++at) {
            line += (at == 0 ? "" : ", ") + extents_text(scope.shape(operation.results[at]));
        }
        lines.push_back(std::move(line));
        // A body's value numbers restart at %0, since each body is its own scope with its
        // arguments first.
        if (const ReferenceRepeat* repeat = operation.repeat.get()) {
            const std::string body_indent = indent + "    ";
            std::string arguments = body_indent + "body(";
            for (std::uint32_t argument = 0; argument < repeat->arguments(); ++argument) {
                arguments += (argument == 0 ? "%" : ", %") + std::to_string(argument) + ": " +
                             extents_text(repeat->body.shape(argument));
            }
            lines.push_back(arguments + ")");
            operation_lines(repeat->body, body_indent, lines);
            lines.push_back(body_indent + "yield " + value_list(repeat->yields));
        }
    }
}

}  // namespace

std::vector<std::string> reference_text_lines(const ReferenceGraph& graph) {
    std::vector<std::string> lines;
    for (const ReferenceInput& input : graph.inputs()) {
        // Example: input %0 "x": host [2, 3].
        lines.push_back("input %" + std::to_string(input.value) + " " + quoted(input.name) + ": " +
                        (input.parameter ? "parameter " : "host ") +
                        extents_text(graph.shape(input.value)));
    }
    operation_lines(graph, "", lines);
    // Sequences print after every operation, numbered by position, the numbers that a repeat's
    // iterated list uses.
    for (std::size_t position = 0; position < graph.sequences().size(); ++position) {
        const ReferenceSequence& sequence = graph.sequences()[position];
        lines.push_back("sequence " + std::to_string(position) + " " + quoted(sequence.name) +
                        ": [" + value_list(sequence.values) + "]");
    }
    for (const std::uint32_t output : graph.outputs()) {
        lines.push_back("output %" + std::to_string(output));
    }
    return lines;
}

}  // namespace zel_fuzz
