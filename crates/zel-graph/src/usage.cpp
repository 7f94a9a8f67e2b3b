/*
 * Builds the --help text and the one-line synopsis that a usage error shows. Both come from
 * commands() and each command's options, so a new table entry appears in both with no other edit.
 */
#include "usage.hpp"

#include <algorithm>
#include <ostream>
#include <span>
#include <vector>

namespace zel_graph {
namespace {

// Rows of two columns, the second aligned two spaces after the widest first.
void write_rows(std::ostream& out, std::span<const std::pair<std::string, std::string_view>> rows) {
    // Each row is padded with width - left.size() + 2 spaces. With "eval FILE [OPTION]..." (21
    // characters) the widest, "check FILE..." (13) gets 10 spaces and eval gets 2.
    std::size_t width = 0;
    for (const auto& [left, right] : rows) {
        width = std::max(width, left.size());
    }
    for (const auto& [left, right] : rows) {
        out << "  " << left << std::string(width - left.size() + 2, ' ') << right << '\n';
    }
}

// "--seed N", "-o DIR", or "-o, --output DIR" for an option with both names.
std::string option_column(const Option& option) {
    std::string column;
    if (option.short_name != '\0') {
        // A comma follows the letter only when a long name comes after it.
        column = std::string("-") + option.short_name + (option.name.empty() ? "" : ", ");
    }
    if (!option.name.empty()) {
        column += "--" + std::string(option.name);
    }
    return option.hint.empty() ? column : column + ' ' + std::string(option.hint);
}

}  // namespace

std::string spelling(const Option& option) {
    // The long name is used when there is one; otherwise the single letter is.
    return option.name.empty() ? std::string("-") + option.short_name
                               : "--" + std::string(option.name);
}

std::string synopsis(const Command& command) {
    std::string text = "zel-graph " + std::string(command.name) + ' ' + std::string(command.files);
    for (const Option& option : command.options) {
        // Each option adds " [--seed N]", and a repeatable one adds "..." after the bracket, as in
        // [--input NAME=FILE.npy]....
        text += " [" + spelling(option) + (option.hint.empty() ? "" : " ") +
                std::string(option.hint) + ']' + (option.repeatable ? "..." : "");
    }
    return text;
}

void write_usage(std::ostream& out) {
    out << "usage: zel-graph COMMAND FILE...\n"
           "\n"
           "Reads graphs in their text form. A FILE of - is standard input; after --, every\n"
           "argument is a file.\n"
           "\n"
           "commands:\n";
    std::vector<std::pair<std::string, std::string_view>> rows;
    for (const Command& command : commands()) {
        // A command with options gets " [OPTION]...", and its options are listed in a section of
        // their own below.
        rows.emplace_back(std::string(command.name) + ' ' + std::string(command.files) +
                              (command.options.empty() ? "" : " [OPTION]..."),
                          command.summary);
    }
    write_rows(out, rows);
    for (const Command& command : commands()) {
        if (command.options.empty()) {
            continue;
        }
        out << '\n' << command.name << " options:\n";
        // rows is reused for each section; clearing it keeps the command rows and the previous
        // command's options out.
        rows.clear();
        for (const Option& option : command.options) {
            rows.emplace_back(option_column(option), option.summary);
        }
        write_rows(out, rows);
    }
    out << "\n"
           "options:\n"
           "  -h, --help  print this text\n"
           "\n"
           "exit status: 0 when every graph is good, 1 when one is not, 2 for a usage error\n";
}

}  // namespace zel_graph
