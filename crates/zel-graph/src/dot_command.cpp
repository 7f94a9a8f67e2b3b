/*
 * Writes the graph of the first file as Graphviz DOT to standard output; a graph that cannot be
 * read gives exit_bad_graph.
 */
#include "command.hpp"
#include "graph_file.hpp"
#include "zel_codegen/graph/graph_dot.hpp"

namespace zel_graph {

int dot_command(std::span<const std::string_view> files, Streams& streams) {
    const auto graph = read_graph_file(files[0], streams);
    if (!graph) {
        return exit_bad_graph;
    }
    zel_codegen::graph::write_dot(streams.out, *graph);
    return finish_output(streams);
}

}  // namespace zel_graph
