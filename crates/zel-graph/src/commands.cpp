#include <limits>

#include "command.hpp"

namespace zel_graph {
namespace {

constexpr std::size_t any_number = std::numeric_limits<std::size_t>::max();

constexpr Command table[] = {
    {"check", "FILE...", "check each graph file; report each bad one as FILE:LINE:COL: error: ...",
     1, any_number, &check_command},
    {"print", "FILE", "write the graph's canonical text form to standard output", 1, 1,
     &print_command},
    {"dot", "FILE", "write the graph as Graphviz DOT to standard output", 1, 1, &dot_command},
    {"eval", "FILE [OPTION]...", "evaluate the graph on float32 tensors and write its outputs", 1,
     any_number, &eval_command,
     "  --input NAME=FILE.npy  the input NAME from a NumPy file (float32, C order)\n"
     "  --seed N               fill every input not given from the seed N\n"
     "  --output-dir DIR       write output k to DIR/output-k.npy, not as text\n"},
};

}  // namespace

std::span<const Command> commands() {
    return table;
}

}  // namespace zel_graph
