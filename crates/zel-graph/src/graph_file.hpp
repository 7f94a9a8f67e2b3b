#pragma once

#include <optional>
#include <string_view>

#include "command.hpp"
#include "zel_codegen/graph/compute_graph.hpp"

namespace zel_graph {

// Reads the graph in `file` ("-" for standard input). A file that is not a good graph, or cannot
// be read, is reported on standard error in the form compilers use, FILE:LINE:COL: error: MESSAGE
// (FILE: error: MESSAGE when the error has no place), and gives nothing.
std::optional<zel_codegen::graph::ComputeGraph> read_graph_file(std::string_view file,
                                                                Streams& streams);

// Flushes standard output; a write that failed is reported, and gives exit_bad_graph.
int finish_output(Streams& streams);

}  // namespace zel_graph
