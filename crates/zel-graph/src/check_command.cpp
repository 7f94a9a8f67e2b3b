#include "command.hpp"
#include "graph_file.hpp"

namespace zel_graph {

// Every file is read, so that one run reports every bad file.
int check_command(std::span<const std::string_view> files, Streams& streams) {
    int status = exit_success;
    for (const std::string_view file : files) {
        if (!read_graph_file(file, streams)) {
            status = exit_bad_graph;
        }
    }
    return status;
}

}  // namespace zel_graph
