/*
 * Reads a graph from a path or from standard input and reports a parse or read error on standard
 * error. Also flushes standard output at the end of a command.
 */
#include "graph_file.hpp"

#include <ostream>
#include <string>

#include "zel_codegen/graph/graph_parse.hpp"

namespace zel_graph {

std::optional<zel_codegen::graph::ComputeGraph> read_graph_file(std::string_view file,
                                                                Streams& streams) {
    const bool standard_input = file == "-";
    auto graph = standard_input ? zel_codegen::graph::read_graph(streams.in)
                                : zel_codegen::graph::read_graph_file(std::string(file));
    if (graph) {
        return std::move(*graph);
    }
    const zel_codegen::graph::ParseError& error = graph.error();
    streams.err << (standard_input ? "<stdin>" : file);
    // A line of 0 marks an error with no place, such as a file that cannot be opened, so only
    // FILE: error: MESSAGE is written.
    if (error.line != 0) {
        streams.err << ':' << std::to_string(error.line) << ':' << std::to_string(error.column);
    }
    streams.err << ": error: " << error.message << '\n';
    return std::nullopt;
}

int finish_output(Streams& streams) {
    if (!streams.out.flush()) {
        streams.err << "zel-graph: error: cannot write to standard output\n";
        return exit_bad_graph;
    }
    return exit_success;
}

}  // namespace zel_graph
