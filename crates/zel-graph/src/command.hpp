#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// An --input NAME=FILE: the graph input NAME, read from FILE.
struct InputFile {
    std::string name;
    std::string file;
};

// A command line that passed every check: the files, and what each option given stored. One struct
// for every command; a command reads the members its options store.
struct CommandLine {
    std::vector<std::string_view> files;    // the arguments that are not options, in order
    std::vector<InputFile> inputs;          // eval --input, in command-line order
    std::optional<std::uint64_t> seed;      // eval --seed
    std::optional<std::string> output_dir;  // eval --output-dir
};

// One option of a command.
struct Option {
    std::string_view name = {};     // the long name, without its "--"; empty when there is none
    char short_name = '\0';         // the letter after a single "-"; '\0' when there is none
    std::string_view hint = {};     // the value's hint, e.g. "N"; empty for a switch
    std::string_view summary = {};  // one line of the usage text
    bool repeatable = false;        // may be given more than once
    // Checks `value` (empty for a switch) and stores it in the command line; when the value is
    // refused, the rest of a sentence that starts with the option, e.g. "takes N, not 'x'".
    std::optional<std::string> (*apply)(CommandLine& line, std::string_view value) = nullptr;
};

// A subcommand: runs on its command line, already checked against its arity and its options, and
// returns the exit status.
using CommandFunction = int (*)(const CommandLine& line, Streams& streams);

struct Command {
    std::string_view name;
    // The files the command takes as the usage text shows them, e.g. "FILE...".
    std::string_view files;
    std::string_view summary;
    std::size_t least_files;
    std::size_t most_files;
    CommandFunction run;
    // In the order the usage text lists them.
    std::span<const Option> options = {};
};

// Every subcommand, in the order the usage text lists them.
std::span<const Command> commands();

int check_command(const CommandLine& line, Streams& streams);
int print_command(const CommandLine& line, Streams& streams);
int dot_command(const CommandLine& line, Streams& streams);
int eval_command(const CommandLine& line, Streams& streams);

// The whole program: `arguments` are those after the program's name.
int run(std::span<const std::string_view> arguments, Streams& streams);

}  // namespace zel_graph
