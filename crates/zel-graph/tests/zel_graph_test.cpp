/*
 * Tests the zel-graph command-line program by calling its `run` entry point in process, with an
 * argument vector and a stream for standard input, and comparing the exit status, standard output
 * and standard error as one Outcome. A fixture writes graph text into files in a temporary
 * directory, and the tests pass those paths as arguments. The tests cover `check` reporting each
 * bad file in FILE:LINE:COL form with status 1, `print` and `dot` output, usage errors that end
 * with status 2 and write no file, and the help text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "command.hpp"
#include "zel_codegen/graph.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace zel_graph {
namespace {

// All three parts are compared at once, so a failure shows the whole run; operator<< lets gtest
// print both sides of a mismatch.
struct Outcome {
    int status;
    std::string out;
    std::string err;

    friend bool operator==(const Outcome&, const Outcome&) = default;
    friend std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
        return stream << "status " << outcome.status << "\nout:\n"
                      << outcome.out << "err:\n"
                      << outcome.err;
    }
};

// Runs the program in process on `arguments`, with `input` as its standard input.
Outcome run_with(const std::vector<std::string>& arguments, std::string input = "") {
    // `input` is a by-value copy that lives until the return, so the buffer fmemopen reads stays
    // valid until the fclose below.
    std::FILE* in = fmemopen(input.data(), input.size(), "rb");
    // An empty input is read from /dev/null instead, so the program sees end of file at once.
    if (input.empty()) {
        in = std::fopen("/dev/null", "rb");
    }
    std::ostringstream out;
    std::ostringstream err;
    Streams streams{in, out, err};
    // `run` takes string_views, which point into `arguments`; that vector outlives the call.
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    const int status = run(views, streams);
    std::fclose(in);
    return {status, out.str(), err.str()};
}

// A minimal valid graph: a host input of shape [2, 3], one Gelu and its output. The print test
// also expects exactly this text as the canonical form.
const std::string good =
    "zel-graph 1\ninput %0 \"x\": host [2, 3]\noperation 0: %1 = Gelu(%0) : "
    "[2, 3]\noutput %1\n";
const std::string refused =
    "zel-graph 1\ninput %0 \"x\": host [2, 3]\noperation 0: %1 = View(%0) "
    "{shape: [7]} : [7]\n";

class ZelGraph : public ::testing::Test {
  protected:
    // Returns the full path of the written file as a string, ready to pass as an argument.
    std::string file(const std::string& name, const std::string& text) {
        return directory.write(name, text).string();
    }

    zel_test_support::TempDir directory;
};

TEST_F(ZelGraph, CheckReportsEveryBadFileInTheFormCompilersUse) {
    const std::string first = file("good.zgraph", good);
    const std::string second = file("refused.zgraph", refused);
    const std::string third = file("bad.zgraph", "zel-graph 1\ninput %0 \"x\": host [2, 3\n");
    const std::string missing = (directory.path() / "missing.zgraph").string();
    EXPECT_EQ(run_with({"check", first}), (Outcome{0, "", ""}));
    // Every file is checked, not only up to the first bad one. Errors come in argument order, the
    // good file adds nothing, and a missing file reports the strerror text for ENOENT.
    EXPECT_EQ(run_with({"check", first, second, third, missing}),
              (Outcome{1, "",
                       second +
                           ":3:1: error: operation 0: InvalidShape(\"view must preserve element "
                           "count\")\n" +
                           third + ":2:25: error: expected ']' after the extents\n" + missing +
                           ": error: cannot open: " + std::strerror(ENOENT) + "\n"}));
    EXPECT_EQ(run_with({"check", "-"}, good), (Outcome{0, "", ""}));
    EXPECT_EQ(run_with({"check", "-"}, "zel-graph 1\noutput %0\n"),
              (Outcome{1, "", "<stdin>:2:1: error: output %0: UnknownValue(ValueId(0))\n"}));
    // A file named like an option, after --.
    const std::filesystem::path was = std::filesystem::current_path();
    file("-g.zgraph", good);
    std::filesystem::current_path(directory.path());
    // Without "--", "-g.zgraph" would be taken as an option.
    EXPECT_EQ(run_with({"check", "--", "-g.zgraph"}), (Outcome{0, "", ""}));
    std::filesystem::current_path(was);
}

TEST_F(ZelGraph, PrintsTheCanonicalTextAndTheDotForm) {
    // Comments, extra spaces and missing spaces must all vanish in the canonical text, which must
    // then equal `good`.
    const std::string spaced = file("spaced.zgraph",
                                    "# spaced out\nzel-graph 1\ninput %0 \"x\" : "
                                    "host [2,3]\noperation 0:%1=Gelu(%0):[2,3]\n"
                                    "output %1 # the result\n");
    const auto graph = zel_codegen::graph::parse_graph(good);
    ASSERT_TRUE(graph.has_value());
    EXPECT_EQ(run_with({"print", spaced}), (Outcome{0, good, ""}));
    // The DOT form must match to_dot applied to the same graph parsed directly.
    EXPECT_EQ(run_with({"dot", "-"}, good), (Outcome{0, to_dot(*graph), ""}));
    EXPECT_EQ(run_with({"print", file("refused.zgraph", refused)}).status, 1);
}

TEST_F(ZelGraph, RefusesUsageErrorsAndCreatesNoFile) {
    const std::string source = file("good.zgraph", good);
    const std::string target = (directory.path() / "out.txt").string();
    const std::string hint = "Try 'zel-graph --help' for more information.\n";
    const std::string eval_usage =
        "usage: zel-graph eval FILE [--input NAME=FILE.npy]... [--seed N] [--output-dir DIR]\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // Each case must end with status 2, print nothing on standard output, and write exactly its
    // error followed by either the general hint or the command's usage line.
    const Case cases[] = {
        // Before a command is known.
        {{}, "zel-graph: error: no command given\n" + hint},
        {{"frobnicate", source}, "zel-graph: error: unknown command 'frobnicate'\n" + hint},
        {{"--verbose", "check", source}, "zel-graph: error: unknown option '--verbose'\n" + hint},
        // A command's line, checked against its table: each error with the command's usage.
        {{"check", "-o", target, source},
         "zel-graph check: error: unknown option '-o'\nusage: zel-graph check FILE...\n"},
        {{"check"},
         "zel-graph check: error: check takes at least one file, not 0\n"
         "usage: zel-graph check FILE...\n"},
        {{"print", source, target},
         "zel-graph print: error: print takes exactly one file, not 2\n"
         "usage: zel-graph print FILE\n"},
        {{"dot", source, target},
         "zel-graph dot: error: dot takes exactly one file, not 2\nusage: zel-graph dot FILE\n"},
        {{"eval"}, "zel-graph eval: error: eval takes exactly one file, not 0\n" + eval_usage},
        {{"eval", source, "--output-dir", target, "-"},
         "zel-graph eval: error: eval takes exactly one file, not 2\n" + eval_usage},
        {{"eval", source, "--inputs", "x=x.npy"},
         "zel-graph eval: error: unknown option '--inputs'\n" + eval_usage},
        {{"eval", source, "--seed"}, "zel-graph eval: error: --seed needs a value\n" + eval_usage},
        {{"eval", source, "--output-dir", target, "--output-dir", target},
         "zel-graph eval: error: --output-dir is given twice\n" + eval_usage},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_with(c.arguments), (Outcome{2, "", c.error}));
    }
    // Several cases name `target` as an output path. A usage error must stop the run before that
    // file is created.
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(ZelGraph, HelpListsTheCommands) {
    const std::string usage =
        "usage: zel-graph COMMAND FILE...\n"
        "\n"
        "Reads graphs in their text form. A FILE of - is standard input; after --, every\n"
        "argument is a file.\n"
        "\n"
        "commands:\n"
        "  check FILE...          check each graph file; report each bad one as FILE:LINE:COL: "
        "error: ...\n"
        "  print FILE             write the graph's canonical text form to standard output\n"
        "  dot FILE               write the graph as Graphviz DOT to standard output\n"
        "  eval FILE [OPTION]...  evaluate the graph on float32 tensors and write its outputs\n"
        "\n"
        "eval options:\n"
        "  --input NAME=FILE.npy  the input NAME from a NumPy file (float32, C order)\n"
        "  --seed N               fill every input not given from the seed N\n"
        "  --output-dir DIR       write output k to DIR/output-k.npy, not as text\n"
        "\n"
        "options:\n"
        "  -h, --help  print this text\n"
        "\n"
        "exit status: 0 when every graph is good, 1 when one is not, 2 for a usage error\n";
    EXPECT_EQ(run_with({"--help"}), (Outcome{0, usage, ""}));
    // -h given after a command still prints the general help with status 0.
    EXPECT_EQ(run_with({"print", "-h"}), (Outcome{0, usage, ""}));
}

}  // namespace
}  // namespace zel_graph
