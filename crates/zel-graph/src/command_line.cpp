/*
 * Turns a subcommand's arguments into a CommandLine using its Option table, returning the first
 * problem as a message. Arguments are read left to right: anything not shaped like an option, and
 * everything after "--", is a file. An option is matched by its long or short spelling, refused if
 * repeated when not repeatable, given the next argument as its value when it has a hint, and
 * handed to its apply function to store. The file count is checked against the command's bounds
 * only once every option has been applied.
 */
#include "command_line.hpp"

#include <algorithm>
#include <vector>

#include "usage.hpp"

namespace zel_graph {
namespace {

using zel_codegen::unexpected;

const Option* option_spelled(const Command& command, std::string_view argument) {
    const auto found =
        std::find_if(command.options.begin(), command.options.end(), [&](const Option& option) {
            // An argument starting with "--" matches by long name; any other matches a short name
            // only at exactly two characters, so "-ab" is reported as unknown.
            return argument.starts_with("--")
                       ? !option.name.empty() && argument.substr(2) == option.name
                       : argument.size() == 2 && option.short_name != '\0' &&
                             argument[1] == option.short_name;
        });
    return found == command.options.end() ? nullptr : &*found;
}

std::string files_wanted(const Command& command) {
    // least 1 and most 1 give "exactly one file"; least 2 with a larger most gives "at least 2
    // files".
    const std::string count =
        command.least_files == 1 ? "one file" : std::to_string(command.least_files) + " files";
    return (command.least_files == command.most_files ? "exactly " : "at least ") + count;
}

}  // namespace

zel_codegen::Expected<CommandLine, std::string> parse_command_line(
    const Command& command, std::span<const std::string_view> arguments) {
    CommandLine line;
    std::vector<const Option*> given;
    bool options_ended = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view argument = arguments[index];
        // A lone "-" is shorter than 2 characters and is kept as a file.
        if (options_ended || argument.size() < 2 || !argument.starts_with('-')) {
            line.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        const Option* option = option_spelled(command, argument);
        if (option == nullptr) {
            return unexpected("unknown option '" + std::string(argument) + "'");
        }
        const std::string name = spelling(*option);
        // Repeats are compared by pointer, so the long and short spellings of one option count as
        // the same option.
        if (!option->repeatable && std::find(given.begin(), given.end(), option) != given.end()) {
            return unexpected(name + " is given twice");
        }
        given.push_back(option);
        std::string_view value;
        if (!option->hint.empty()) {
            if (index + 1 == arguments.size()) {
                return unexpected(name + " needs a value");
            }
            // The next argument is taken whole as the value even when it starts with "-", and it
            // is not read as a file.
            value = arguments[++index];
        }
        if (auto refusal = option->apply(line, value)) {
            return unexpected(name + ' ' + *refusal);
        }
    }
    // Checked only after all arguments are read, so option errors are reported before a wrong file
    // count.
    if (line.files.size() < command.least_files || line.files.size() > command.most_files) {
        return unexpected(std::string(command.name) + " takes " + files_wanted(command) + ", not " +
                          std::to_string(line.files.size()));
    }
    return line;
}

}  // namespace zel_graph
