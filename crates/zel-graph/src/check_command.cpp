#include "command.hpp"
#include "graph_file.hpp"

namespace zel_graph {

// Every file is read, so that one run reports every bad file.
int check_command(const CommandLine& line, Streams& streams) {
    int status = exit_success;
    for (const std::string_view file : line.files) {
        if (!read_graph_file(file, streams)) {
            status = exit_bad_graph;
        }
    }
    return status;
}

}  // namespace zel_graph
