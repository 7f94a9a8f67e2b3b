/*
 * Holds the command table that run() searches by name and the usage text lists, together with each
 * option's parser. An option's apply either writes its value into the CommandLine and returns
 * nothing, or returns a refusal sentence that is reported after the option's spelling, as in
 * "--seed takes a whole number ...".
 */
#include <algorithm>
#include <charconv>
#include <limits>

#include "command.hpp"

namespace zel_graph {
namespace {

using Refusal = std::optional<std::string>;

// The largest size_t. Only check's entry uses it, where the other commands have 1.
constexpr std::size_t any_number = std::numeric_limits<std::size_t>::max();

template <std::optional<std::string> CommandLine::*Field>
Refusal store(CommandLine& line, std::string_view value) {
    line.*Field = std::string(value);
    return std::nullopt;
}

template <std::optional<std::uint64_t> CommandLine::*Field>
Refusal store_whole_number(CommandLine& line, std::string_view value) {
    std::uint64_t number = 0;
    // from_chars on an unsigned type accepts no sign and stops at the first non-digit. So "-1"
    // fails, "12x" leaves end at the x, and 18446744073709551616 overflows; each of these gives
    // the refusal.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
        return "takes a whole number from 0 to " +
               std::to_string(std::numeric_limits<std::uint64_t>::max()) + ", not '" +
               std::string(value) + "'";
    }
    line.*Field = number;
    return std::nullopt;
}

Refusal add_input(CommandLine& line, std::string_view binding) {
    const std::size_t equals = binding.find('=');
    // The binding is split at the first '=', so "x=a=b.npy" binds x to "a=b.npy". "x", "=x.npy"
    // and "x=" are refused.
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == binding.size()) {
        return "takes NAME=FILE.npy, not '" + std::string(binding) + "'";
    }
    const std::string_view name = binding.substr(0, equals);
    // A second --input for the same name is refused here, on the command line, before the graph is
    // read.
    if (std::any_of(line.inputs.begin(), line.inputs.end(),
                    [&](const InputFile& input) { return input.name == name; })) {
        return "names the input \"" + std::string(name) + "\" twice";
    }
    line.inputs.push_back({std::string(name), std::string(binding.substr(equals + 1))});
    return std::nullopt;
}

constexpr Option eval_options[] = {
    {.name = "input",
     .hint = "NAME=FILE.npy",
     .summary = "the input NAME from a NumPy file (float32, C order)",
     .repeatable = true,
     .apply = add_input},
    {.name = "seed",
     .hint = "N",
     .summary = "fill every input not given from the seed N",
     .apply = store_whole_number<&CommandLine::seed>},
    {.name = "output-dir",
     .hint = "DIR",
     .summary = "write output k to DIR/output-k.npy, not as text",
     .apply = store<&CommandLine::output_dir>},
};

constexpr Command table[] = {
    {"check", "FILE...", "check each graph file; report each bad one as FILE:LINE:COL: error: ...",
     1, any_number, &check_command},
    {"print", "FILE", "write the graph's canonical text form to standard output", 1, 1,
     &print_command},
    {"dot", "FILE", "write the graph as Graphviz DOT to standard output", 1, 1, &dot_command},
    {"eval", "FILE", "evaluate the graph on float32 tensors and write its outputs", 1, 1,
     &eval_command, eval_options},
};

}  // namespace

std::span<const Command> commands() {
    return table;
}

}  // namespace zel_graph
