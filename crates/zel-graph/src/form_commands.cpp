// print and dot: the graph of one file, written in one of its forms.

#include "command.hpp"
#include "graph_file.hpp"
#include "zel_codegen/graph/graph_dot.hpp"
#include "zel_codegen/graph/graph_text.hpp"

namespace zel_graph {
namespace {

using Writer = void (*)(std::ostream&, const zel_codegen::graph::ComputeGraph&);

int write_graph(std::string_view file, Streams& streams, Writer write) {
    const auto graph = read_graph_file(file, streams);
    if (!graph) {
        return exit_bad_graph;
    }
    write(streams.out, *graph);
    return finish_output(streams);
}

}  // namespace

int print_command(const CommandLine& line, Streams& streams) {
    return write_graph(line.files[0], streams, zel_codegen::graph::write_text);
}

int dot_command(const CommandLine& line, Streams& streams) {
    return write_graph(line.files[0], streams, zel_codegen::graph::write_dot);
}

}  // namespace zel_graph
