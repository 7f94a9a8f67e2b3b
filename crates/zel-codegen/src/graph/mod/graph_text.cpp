#include "zel_codegen/graph/graph_text.hpp"

#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <utility>

#include "graph/mod/operation_text.hpp"
#include "graph/mod/quoted_text.hpp"
#include "zel_codegen/graph/kind_view.hpp"

namespace zel_codegen::graph {
namespace {

void write_value_list(std::ostream& out, std::span<const ValueId> values) {
    const char* separator = "";
    for (const ValueId value : values) {
        out << separator << '%' << value.number();
        separator = ", ";
    }
}

// Writes the lines of `operations` (a graph's or a body's), whose values have the shapes `shape_of`
// gives, each line indented by `depth` levels; a repeat's body follows it one level deeper.
template <class Operations, class ShapeOf>
void write_operations(std::ostream& out, const Operations& operations, const ShapeOf& shape_of,
                      std::size_t depth);

void write_indent(std::ostream& out, std::size_t depth) {
    out << std::string(4 * depth, ' ');
}

void write_body(std::ostream& out, const Region& body, std::size_t depth) {
    const auto shape_of = [&body](ValueId value) -> const TensorShape& {
        return body.value_shapes.at(value);
    };
    write_indent(out, depth);
    out << "body(";
    const char* separator = "";
    for (const ValueId argument : body.arguments) {
        out << separator << '%' << argument.number() << ": ";
        write_extents(out, shape_of(argument));
        separator = ", ";
    }
    out << ")\n";
    write_operations(out, body.operations, shape_of, depth);
    write_indent(out, depth);
    out << "yield ";
    write_value_list(out, body.yields);
    out << '\n';
}

template <class Operations, class ShapeOf>
void write_operations(std::ostream& out, const Operations& operations, const ShapeOf& shape_of,
                      std::size_t depth) {
    for (const Operation& operation : operations) {
        const KindView kind(operation);
        write_indent(out, depth);
        out << "operation " << operation.id.number() << ": ";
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
}

}  // namespace

void write_text(std::ostream& out, const ComputeGraph& graph) {
    for (const GraphInput& input : graph.inputs()) {
        out << "input %" << input.value.number() << ' ';
        write_quoted(out, input.name);
        out << ": " << input_kind_name(input.kind) << ' ';
        write_extents(out, input.shape);
        out << '\n';
    }
    const auto shape_of = [&graph](ValueId value) -> const TensorShape& {
        return *graph.value_shape(value);
    };
    write_operations(out, graph.operations(), shape_of, 0);
    for (const ValueSequence& sequence : graph.sequences()) {
        out << "sequence " << sequence.id.number() << ' ';
        write_quoted(out, sequence.name);
        out << ": [";
        write_value_list(out, sequence.values);
        out << "]\n";
    }
    for (const ValueId output : graph.outputs()) {
        out << "output %" << output.number() << '\n';
    }
}

std::string to_text(const ComputeGraph& graph) {
    std::ostringstream out;
    write_text(out, graph);
    return std::move(out).str();
}

}  // namespace zel_codegen::graph
