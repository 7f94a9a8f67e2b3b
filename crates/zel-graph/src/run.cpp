/*
 * Dispatches a command line. Help anywhere before "--" prints the usage text; otherwise the first
 * argument picks a command from commands(), the rest are parsed against it, and the command's run
 * gets the result. Errors in these steps exit with exit_usage.
 */
#include <algorithm>
#include <ostream>
#include <string>

#include "command.hpp"
#include "command_line.hpp"
#include "usage.hpp"

namespace zel_graph {
namespace {

// An error before a command is known.
int usage_error(Streams& streams, const std::string& message) {
    streams.err << "zel-graph: error: " << message << "\n"
                << "Try 'zel-graph --help' for more information.\n";
    return exit_usage;
}

bool is_help(std::string_view argument) {
    return argument == "-h" || argument == "--help";
}

}  // namespace

int run(std::span<const std::string_view> arguments, Streams& streams) {
    if (arguments.empty()) {
        return usage_error(streams, "no command given");
    }
    // Help wins wherever it is asked for before "--".
    const auto options_end = std::find(arguments.begin(), arguments.end(), "--");
    if (std::any_of(arguments.begin(), options_end, is_help)) {
        write_usage(streams.out);
        return exit_success;
    }
    const std::string_view name = arguments[0];
    const auto& table = commands();
    const auto command = std::find_if(table.begin(), table.end(),
                                      [&](const Command& entry) { return entry.name == name; });
    if (command == table.end()) {
        // A first argument such as "-x" is reported as an unknown option, not an unknown command.
        return usage_error(streams, name.starts_with('-')
                                        ? "unknown option '" + std::string(name) + "'"
                                        : "unknown command '" + std::string(name) + "'");
    }
    auto line = parse_command_line(*command, arguments.subspan(1));
    if (!line) {
        // Errors found by the parse name the command and add its synopsis, unlike usage_error.
        streams.err << "zel-graph " << command->name << ": error: " << line.error() << '\n'
                    << "usage: " << synopsis(*command) << '\n';
        return exit_usage;
    }
    return command->run(*line, streams);
}

}  // namespace zel_graph
