#include "zel_codegen/graph/graph_text.hpp"

#include <algorithm>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <utility>

#include "graph/mod/decimal.hpp"
#include "graph/mod/operation_text.hpp"
#include "graph/mod/quoted_text.hpp"
#include "zel_codegen/graph/kind_view.hpp"

namespace zel_codegen::graph {
namespace {

void write_value(std::ostream& out, ValueId value) {
    out << '%';
    write_decimal(out, value.number());
}

void write_value_list(std::ostream& out, std::span<const ValueId> values) {
    const char* separator = "";
    for (const ValueId value : values) {
        out << separator;
        write_value(out, value);
        separator = ", ";
    }
}

// Writes the lines of one operation of a graph or a body whose values have the shapes `shape_of`
// gives, indented by `depth` levels; a repeat's body follows it one level deeper.
template <class ShapeOf>
void write_operation(std::ostream& out, const Operation& operation, const ShapeOf& shape_of,
                     std::size_t depth);

void write_indent(std::ostream& out, std::size_t depth) {
    for (std::size_t level = 0; level < depth; ++level) {
        out << "    ";
    }
}

void write_body(std::ostream& out, const Region& body, std::size_t depth) {
    const auto shape_of = [&body](ValueId value) -> const TensorShape& {
        return body.value_shapes.at(value);
    };
    write_indent(out, depth);
    out << "body(";
    const char* separator = "";
    for (const ValueId argument : body.arguments) {
        out << separator;
        write_value(out, argument);
        out << ": ";
        write_extents(out, shape_of(argument));
        separator = ", ";
    }
    out << ")\n";
    for (const Operation& operation : body.operations) {
        write_operation(out, operation, shape_of, depth);
    }
    write_indent(out, depth);
    out << "yield ";
    write_value_list(out, body.yields);
    out << '\n';
}

template <class ShapeOf>
void write_operation(std::ostream& out, const Operation& operation, const ShapeOf& shape_of,
                     std::size_t depth) {
    const KindView kind(operation);
    write_indent(out, depth);
    out << "operation ";
    write_decimal(out, operation.id.number());
    out << ": ";
    write_value_list(out, operation.results);
    out << " = " << kind.kind() << '(';
    write_value_list(out, operation.inputs);
    out << ')';
    std::ostringstream options;
    write_options(options, kind);
    if (!options.view().empty()) {
        out << " {" << options.view() << '}';
    }
    out << " : ";
    const char* separator = "";
    for (const ValueId result : operation.results) {
        out << separator;
        write_extents(out, shape_of(result));
        separator = ", ";
    }
    out << '\n';
    if (const Repeat* repeat = kind.repeat()) {
        write_body(out, repeat->body, depth + 1);
    }
}

void write_input(std::ostream& out, const GraphInput& input) {
    out << "input ";
    write_value(out, input.value);
    out << ' ';
    write_quoted(out, input.name);
    out << ": " << input_kind_name(input.kind) << ' ';
    write_extents(out, input.shape);
    out << '\n';
}

// Writes the graph's sequences in order, each as soon as its members exist: a reader creates them
// where they stand, and a repeat can iterate only over a sequence created before it.
class SequenceWriter {
  public:
    SequenceWriter(std::ostream& out, std::span<const ValueSequence> sequences)
        : out_(out), sequences_(sequences) {}

    // Writes the sequences that are next in order and need no value numbered `values` or above.
    void write_ready(std::uint64_t values) {
        while (next_ < sequences_.size() && values_needed(sequences_[next_]) <= values) {
            write(sequences_[next_++]);
        }
    }

  private:
    static std::uint64_t values_needed(const ValueSequence& sequence) {
        std::uint64_t needed = 0;
        for (const ValueId member : sequence.values) {
            needed = std::max<std::uint64_t>(needed, std::uint64_t{member.number()} + 1);
        }
        return needed;
    }

    void write(const ValueSequence& sequence) {
        out_ << "sequence ";
        write_decimal(out_, sequence.id.number());
        out_ << ' ';
        write_quoted(out_, sequence.name);
        out_ << ": [";
        write_value_list(out_, sequence.values);
        out_ << "]\n";
    }

    std::ostream& out_;
    std::span<const ValueSequence> sequences_;
    std::size_t next_ = 0;
};

}  // namespace

void write_text(std::ostream& out, const ComputeGraph& graph) {
    out << graph_format_name << ' ';
    write_decimal(out, graph_format_version);
    out << '\n';
    const auto shape_of = [&graph](ValueId value) -> const TensorShape& {
        return *graph.value_shape(value);
    };
    // Inputs and operations in the order of the values they define, which is the order they were
    // added in, so that a reader receives the same numbers from the builder.
    const auto& inputs = graph.inputs();
    const auto& operations = graph.operations();
    auto input = inputs.begin();
    auto operation = operations.begin();
    std::uint64_t values = 0;
    SequenceWriter sequences(out, graph.sequences());
    while (input != inputs.end() || operation != operations.end()) {
        sequences.write_ready(values);
        if (operation == operations.end() ||
            (input != inputs.end() && input->value < operation->results[0])) {
            write_input(out, *input);
            values = std::uint64_t{input->value.number()} + 1;
            ++input;
        } else {
            write_operation(out, *operation, shape_of, 0);
            values = std::uint64_t{operation->results[operation->results.size() - 1].number()} + 1;
            ++operation;
        }
    }
    sequences.write_ready(values);
    for (const ValueId output : graph.outputs()) {
        out << "output ";
        write_value(out, output);
        out << '\n';
    }
}

std::string to_text(const ComputeGraph& graph) {
    std::ostringstream out;
    write_text(out, graph);
    return std::move(out).str();
}

}  // namespace zel_codegen::graph
