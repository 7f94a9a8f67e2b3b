// Builds one transformer block and writes it in its text form, its Graphviz DOT form or both.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "transformer_block_graph.hpp"
#include "zel_codegen/atomic_file.hpp"
#include "zel_codegen/graph.hpp"

using namespace zel_codegen::graph;

namespace {

// Status for a command line that cannot be parsed, kept apart from EXIT_FAILURE, which main
// returns for a refused block or a failed write.
constexpr int kUsageStatus = 2;

constexpr std::string_view kUsage =
    "usage: zel-codegen-transformer-block [--text | --dot] [FILE]\n"
    "\n"
    "Builds one transformer block and writes it.\n"
    "\n"
    "  (no option)  the text form, then the DOT form; with FILE, the text form on standard\n"
    "               output and the DOT form in FILE\n"
    "  --text       the text form alone, to FILE or standard output\n"
    "  --dot        the Graphviz DOT form alone, to FILE or standard output:\n"
    "               zel-codegen-transformer-block --dot | dot -Tsvg -o block.svg\n"
    "  -h, --help   this text\n";

enum class Form { both, text, dot };

struct CommandLine {
    Form form = Form::both;
    std::optional<std::string> file;
    bool help = false;
};

// The command line, or nothing after a message on standard error.
std::optional<CommandLine> parse(int argc, char** argv) {
    CommandLine line;
    const auto refuse = [](const std::string& message) -> std::optional<CommandLine> {
        std::cerr << "zel-codegen-transformer-block: " << message << "\n\n" << kUsage;
        return std::nullopt;
    };
    bool options_ended = false;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        // An argument is an option only if it is longer than one character and starts with '-', so
        // '-' alone is a file name. After '--' every argument is a file name, so '-- --dot' names
        // a file '--dot'.
        if (!options_ended && argument.size() > 1 && argument.front() == '-') {
            if (argument == "--") {
                options_ended = true;
            } else if (argument == "-h" || argument == "--help") {
                // Parsing goes on after help, so '--help --bogus' is still refused rather than
                // printing the usage.
                line.help = true;
            } else if (argument == "--text" || argument == "--dot") {
                const Form form = argument == "--text" ? Form::text : Form::dot;
                // Only the two different forms conflict, so '--dot --dot' is accepted.
                if (line.form != Form::both && line.form != form) {
                    return refuse("--text and --dot exclude each other");
                }
                line.form = form;
            } else {
                return refuse("unknown option '" + std::string(argument) + "'");
            }
        } else if (line.file) {
            return refuse("more than one file: '" + *line.file + "' and '" + std::string(argument) +
                          "'");
        } else {
            line.file = std::string(argument);
        }
    }
    return line;
}

// Writes with `write` to `file`, or to standard output without one; false after a message when
// the output fails.
template <class Write>
bool write_to(const std::optional<std::string>& file, Write write) {
    if (!file) {
        write(std::cout);
        std::cout.flush();
        // The flush comes first so that a failure of buffered output shows in the stream's state
        // before it is tested.
        if (!std::cout) {
            std::cerr << "zel-codegen-transformer-block: cannot write standard output\n";
        }
        return static_cast<bool>(std::cout);
    }
    // Whole or not at all: a reader of the file never sees part of a graph.
    const auto written = zel_codegen::write_file_atomically(*file, write);
    if (!written) {
        std::cerr << "zel-codegen-transformer-block: cannot write " << *file << ": "
                  << written.error().message() << '\n';
    }
    return written.has_value();
}

}  // namespace

int main(int argc, char** argv) {
    // A write past the file size limit then fails, and is reported, rather than ending the program
    // with a file half written.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::optional<CommandLine> line = parse(argc, argv);
    if (!line) {
        return kUsageStatus;
    }
    // Help wins over everything else on the line, and --text, --dot and a file are then ignored.
    if (line->help) {
        std::cout << kUsage;
        return EXIT_SUCCESS;
    }

    ComputeGraph graph;
    // The block is built in full before anything is written, so a refusal leaves standard output
    // and the file untouched.
    const auto block = zel_examples::build_transformer_block(graph);
    if (!block) {
        std::cerr << "the block was refused: " << block.error() << '\n';
        return EXIT_FAILURE;
    }
    // Each form takes the stream that write_to gives it, so the same form serves standard output
    // and the file.
    const auto text = [&graph](std::ostream& out) { write_text(out, graph); };
    const auto dot = [&graph](std::ostream& out) { write_dot(out, graph); };

    bool written = true;
    switch (line->form) {
        case Form::text:
            written = write_to(line->file, text);
            break;
        case Form::dot:
            written = write_to(line->file, dot);
            break;
        case Form::both:
            if (line->file) {
                // The text goes to standard output first. If that fails, && skips the DOT file,
                // which is then not written at all.
                written = write_to(std::nullopt, text) && write_to(line->file, dot);
            } else {
                // Without a file, both forms go in one call with a blank line between them, so one
                // flush and one check cover the whole output.
                written = write_to(std::nullopt, [&](std::ostream& out) {
                    text(out);
                    out << '\n';
                    dot(out);
                });
            }
            break;
    }
    // Output failures were already reported by write_to, so only the status remains.
    return written ? EXIT_SUCCESS : EXIT_FAILURE;
}
