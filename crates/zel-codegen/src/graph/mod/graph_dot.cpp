#include "zel_codegen/graph/graph_dot.hpp"

#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/mod/decimal.hpp"
#include "graph/mod/operation_text.hpp"
#include "graph/mod/utf8.hpp"
#include "zel_codegen/graph/kind_view.hpp"

namespace zel_codegen::graph {
namespace {

// Writes `number` as visible text inside a DOT string: a backslash (escaped, as DOT wants it),
// `kind`, and the number in lowercase hexadecimal within braces, as in \\u{1b} or \\x{ff}.
void write_hex_escape(std::ostream& out, char kind, unsigned number) {
    constexpr std::string_view digits = "0123456789abcdef";
    out << "\\\\" << kind << '{';
    if (number >= 16) {
        out << digits[number / 16];
    }
    out << digits[number % 16] << '}';
}

// Writes `text` as a DOT string, which is valid UTF-8 whatever bytes `text` holds: quoted, with
// quotes and backslashes escaped and line breaks as \n. What a label could not show and a reader of
// UTF-8 would refuse becomes visible text that keeps its value: every other control character
// (U+0000 to U+001F, U+007F to U+009F) reads \u{hex}, for example \u{1b}, and every byte that is
// not part of a well-formed UTF-8 sequence reads \x{hex}, for example \x{ff}.
void write_dot_string(std::ostream& out, std::string_view text) {
    out << '"';
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_length(text, at);
        const auto lead = static_cast<unsigned char>(text[at]);
        if (length == 0) {
            write_hex_escape(out, 'x', lead);
            at += 1;
            continue;
        }
        if (length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f) {
            write_hex_escape(out, 'u', static_cast<unsigned char>(text[at + 1]));
        } else if (lead == '"') {
            out << "\\\"";
        } else if (lead == '\\') {
            out << "\\\\";
        } else if (lead == '\n') {
            out << "\\n";
        } else if (lead < 0x20 || lead == 0x7f) {
            write_hex_escape(out, 'u', lead);
        } else {
            out.write(text.data() + at, static_cast<std::streamsize>(length));
        }
        at += length;
    }
    out << '"';
}

// "%3 [2, 4]": how an edge names the value it carries.
std::string value_label(ValueId value, const TensorShape& shape) {
    std::ostringstream label;
    label << '%';
    write_decimal(label, value.number());
    label << ' ';
    write_extents(label, shape);
    return std::move(label).str();
}

// One scope of nodes: the graph itself, or a repeat's body inside a cluster. Node names of a body
// carry the name of its repeat as a prefix, so that nested scopes never collide.
class DotScope {
  public:
    using ShapeOf = std::function<const TensorShape&(ValueId)>;

    DotScope(std::ostream& out, std::string prefix, ShapeOf shape_of, std::size_t depth)
        : out_(out), prefix_(std::move(prefix)), shape_of_(std::move(shape_of)), depth_(depth) {}

    void node(const std::string& name, std::string_view shape, std::string_view label) {
        indent() << name << " [shape=" << shape << ", label=";
        write_dot_string(out_, label);
        out_ << "];\n";
    }

    // An edge from the node that produced `value` to `target`, labelled with the value.
    void value_edge(ValueId value, const std::string& target) {
        indent() << producers_.at(value) << " -> " << target << " [label=";
        write_dot_string(out_, value_label(value, shape_of_(value)));
        out_ << "];\n";
    }

    void produced(ValueId value, std::string node) { producers_.emplace(value, std::move(node)); }

    template <class Operations>
    void operations(const Operations& operations) {
        for (const Operation& operation : operations) {
            const KindView kind(operation);
            const std::string name = prefix_ + "op" + std::to_string(operation.id.number());
            std::ostringstream label;
            label << kind.kind();
            std::ostringstream options;
            write_options(options, kind);
            if (!options.view().empty()) {
                label << '\n' << options.view();
            }
            for (const ValueId result : operation.results) {
                label << '\n';
                write_extents(label, shape_of_(result));
            }
            node(name, "box", label.view());
            for (const ValueId operand : operation.inputs) {
                value_edge(operand, name);
            }
            for (const ValueId result : operation.results) {
                produced(result, name);
            }
            if (const Repeat* repeat = kind.repeat()) {
                for (const ValueSequenceId sequence : repeat->iterated_inputs) {
                    indent() << "sequence";
                    write_decimal(out_, sequence.number());
                    out_ << " -> " << name << " [style=dashed];\n";
                }
                body(name, operation.id, repeat->body);
            }
        }
    }

    std::ostream& indent() { return out_ << std::string(4 * depth_, ' '); }

  private:
    void body(const std::string& repeat_name, OperationId repeat, const Region& region) {
        indent() << "subgraph cluster_" << repeat_name << " {\n";
        DotScope inner(
            out_, repeat_name + "_",
            [&region](ValueId value) -> const TensorShape& {
                return region.value_shapes.at(value);
            },
            depth_ + 1);
        inner.indent() << "label=\"body of operation ";
        write_decimal(out_, repeat.number());
        out_ << "\";\n";
        std::vector<std::string> arguments;
        for (const ValueId argument : region.arguments) {
            arguments.push_back(inner.prefix_ + "argument" + std::to_string(argument.number()));
            inner.node(arguments.back(), "ellipse",
                       value_label(argument, inner.shape_of_(argument)));
            inner.produced(argument, arguments.back());
        }
        inner.operations(region.operations);
        const std::string yield = inner.prefix_ + "yield";
        inner.node(yield, "note", "yield");
        for (const ValueId value : region.yields) {
            inner.value_edge(value, yield);
        }
        indent() << "}\n";
        // The repeat feeds its body's arguments and takes back what the body yields.
        for (const std::string& argument : arguments) {
            indent() << repeat_name << " -> " << argument << " [style=dashed];\n";
        }
        indent() << yield << " -> " << repeat_name << " [style=dashed, constraint=false];\n";
    }

    std::ostream& out_;
    std::string prefix_;
    ShapeOf shape_of_;
    std::size_t depth_;
    std::map<ValueId, std::string> producers_;
};

}  // namespace

void write_dot(std::ostream& out, const ComputeGraph& graph) {
    out << "digraph compute_graph {\n"
           "    node [fontname=\"monospace\", fontsize=10];\n"
           "    edge [fontname=\"monospace\", fontsize=9];\n";
    DotScope scope(
        out, "",
        [&graph](ValueId value) -> const TensorShape& { return *graph.value_shape(value); }, 1);
    for (const GraphInput& input : graph.inputs()) {
        const std::string name = "input" + std::to_string(input.value.number());
        std::ostringstream label;
        label << input.name << '\n' << input_kind_name(input.kind) << ' ';
        write_extents(label, input.shape);
        scope.node(name, "ellipse", label.view());
        scope.produced(input.value, name);
    }
    scope.operations(graph.operations());
    for (const ValueSequence& sequence : graph.sequences()) {
        const std::string name = "sequence" + std::to_string(sequence.id.number());
        scope.node(name, "note",
                   "sequence " + std::to_string(sequence.id.number()) + '\n' + sequence.name);
        for (const ValueId member : sequence.values) {
            scope.value_edge(member, name);
        }
    }
    for (std::size_t position = 0; position < graph.outputs().size(); ++position) {
        const std::string name = "output" + std::to_string(position);
        scope.node(name, "note", "output " + std::to_string(position));
        scope.value_edge(graph.outputs()[position], name);
    }
    out << "}\n";
}

std::string to_dot(const ComputeGraph& graph) {
    std::ostringstream out;
    write_dot(out, graph);
    return std::move(out).str();
}

}  // namespace zel_codegen::graph
