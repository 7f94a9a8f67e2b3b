// zel-graph: checks graph files, prints them as text or DOT, and evaluates them. `zel-graph --help`
// lists the commands.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "command.hpp"

int main(int argc, char** argv) {
    // A write past the file size limit then fails, and is reported, rather than ending the program
    // with a file half written.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    zel_graph::Streams streams{stdin, std::cout, std::cerr};
    return zel_graph::run(arguments, streams);
}
