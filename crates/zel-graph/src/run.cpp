#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "command.hpp"

namespace zel_graph {
namespace {

void write_usage(std::ostream& out) {
    out << "usage: zel-graph COMMAND FILE...\n"
           "\n"
           "Reads graphs in their text form. A FILE of - is standard input; after --, every\n"
           "argument is a file.\n"
           "\n"
           "commands:\n";
    std::size_t width = 0;
    for (const Command& command : commands()) {
        width = std::max(width, command.name.size() + 1 + command.arguments.size());
    }
    for (const Command& command : commands()) {
        const std::string synopsis =
            std::string(command.name) + ' ' + std::string(command.arguments);
        out << "  " << synopsis << std::string(width - synopsis.size() + 2, ' ') << command.summary
            << '\n';
    }
    for (const Command& command : commands()) {
        if (!command.options.empty()) {
            out << '\n' << command.name << " options:\n" << command.options;
        }
    }
    out << "\n"
           "options:\n"
           "  -h, --help  print this text\n"
           "\n"
           "exit status: 0 when every graph is good, 1 when one is not, 2 for a usage error\n";
}

int usage_error(Streams& streams, const std::string& message) {
    streams.err << "zel-graph: error: " << message << "\n"
                << "Try 'zel-graph --help' for more information.\n";
    return exit_usage;
}

bool is_help(std::string_view argument) {
    return argument == "-h" || argument == "--help";
}

std::string files_wanted(const Command& command) {
    const std::string count =
        command.least_files == 1 ? "one file" : std::to_string(command.least_files) + " files";
    return (command.least_files == command.most_files ? "exactly " : "at least ") + count;
}

}  // namespace

int run(std::span<const std::string_view> arguments, Streams& streams) {
    if (arguments.empty()) {
        return usage_error(streams, "no command given");
    }
    if (is_help(arguments[0])) {
        write_usage(streams.out);
        return exit_success;
    }
    const std::string_view name = arguments[0];
    const auto& table = commands();
    const auto command = std::find_if(table.begin(), table.end(),
                                      [&](const Command& entry) { return entry.name == name; });
    if (command == table.end()) {
        return usage_error(streams, name.starts_with('-')
                                        ? "unknown option '" + std::string(name) + "'"
                                        : "unknown command '" + std::string(name) + "'");
    }
    std::vector<std::string_view> files;
    bool options_ended = false;
    for (const std::string_view argument : arguments.subspan(1)) {
        if (!options_ended && argument == "--") {
            options_ended = true;
        } else if (!options_ended && is_help(argument)) {
            write_usage(streams.out);
            return exit_success;
        } else if (!options_ended && command->options.empty() && argument.size() > 1 &&
                   argument.starts_with('-')) {
            return usage_error(streams, "unknown option '" + std::string(argument) + "'");
        } else {
            files.push_back(argument);
        }
    }
    if (command->options.empty() &&
        (files.size() < command->least_files || files.size() > command->most_files)) {
        return usage_error(streams, std::string(command->name) + " takes " +
                                        files_wanted(*command) + ", not " +
                                        std::to_string(files.size()));
    }
    return command->run(files, streams);
}

}  // namespace zel_graph
