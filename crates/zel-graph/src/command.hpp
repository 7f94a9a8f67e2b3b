#pragma once

#include <cstddef>
#include <cstdio>
#include <iosfwd>
#include <span>
#include <string_view>

namespace zel_graph {

// Exit statuses.
inline constexpr int exit_success = 0;
// A graph file is bad, or cannot be read or written.
inline constexpr int exit_bad_graph = 1;
inline constexpr int exit_usage = 2;

// Where a command reads "-" from and writes to.
struct Streams {
    std::FILE* in;
    std::ostream& out;
    std::ostream& err;
};

// A subcommand: runs on the files its command line names, already checked against its arity, and
// returns the exit status.
using CommandFunction = int (*)(std::span<const std::string_view> files, Streams& streams);

struct Command {
    std::string_view name;
    // The command's arguments as the usage text shows them, e.g. "FILE...".
    std::string_view arguments;
    std::string_view summary;
    std::size_t least_files;
    std::size_t most_files;
    CommandFunction run;
    // The options of a command that reads options of its own, one usage line each. Such a command
    // gets every argument after its name but --help, and checks them itself.
    std::string_view options = {};
};

// Every subcommand, in the order the usage text lists them.
std::span<const Command> commands();

int check_command(std::span<const std::string_view> files, Streams& streams);
int print_command(std::span<const std::string_view> files, Streams& streams);
int dot_command(std::span<const std::string_view> files, Streams& streams);
int eval_command(std::span<const std::string_view> arguments, Streams& streams);

// The whole program: `arguments` are those after the program's name.
int run(std::span<const std::string_view> arguments, Streams& streams);

}  // namespace zel_graph
