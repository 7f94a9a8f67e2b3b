#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/compute_graph.hpp"

namespace zel_codegen::eval {

// Reads the graph file at `path`, or says why it cannot, in a form the command prints as it is.
using GraphFileReader =
    std::function<Expected<graph::ComputeGraph, std::string>(const std::string& path)>;

// The `eval` command of the graph tool, given the arguments after its name:
//
//   eval FILE [--input NAME=FILE.npy]... [--seed N] [--output-dir DIR]
//
// Evaluates the graph in FILE. An input named by --input is read from a .npy file; the others are
// filled from the seed N, each with values uniform in [-1, 1) drawn from N and the input's
// position, so that the same seed gives the same values on every machine. Without --output-dir
// the outputs are printed in their text form; with it each output k is written to
// DIR/output-k.npy (DIR made when missing) and named on `out`. Returns the exit status: 0 once
// evaluated, 1 when the graph, an input or an output fails, 2 for a malformed command line.
int eval_command(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                 const GraphFileReader& read_graph);

}  // namespace zel_codegen::eval
