#pragma once

#include <span>
#include <string>
#include <string_view>

#include "command.hpp"
#include "zel_codegen/expected.hpp"

namespace zel_graph {

// Checks the arguments after the command's name against its options and its arity, all of them
// before any file is opened. An argument of "-" alone is a file (standard input), one that starts
// with "-" otherwise is an option, and after "--" every argument is a file. An option's value is
// the argument after it, whatever it looks like. The refusal is a sentence for the usage error.
zel_codegen::Expected<CommandLine, std::string> parse_command_line(
    const Command& command, std::span<const std::string_view> arguments);

}  // namespace zel_graph
