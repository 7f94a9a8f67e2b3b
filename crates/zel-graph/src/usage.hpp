#pragma once

#include <iosfwd>
#include <string>

#include "command.hpp"

namespace zel_graph {

// The text --help prints: every command, then the options of each command that has any.
void write_usage(std::ostream& out);

// How an option is written on a command line: "--seed", or "-o" for one with a letter alone.
std::string spelling(const Option& option);

// The command's line as its usage error shows it, e.g.
//   zel-graph eval FILE [--input NAME=FILE.npy]... [--seed N] [--output-dir DIR]
std::string synopsis(const Command& command);

}  // namespace zel_graph
