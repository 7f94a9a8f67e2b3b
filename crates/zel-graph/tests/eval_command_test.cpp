/*
 * Runs the eval command in process through run(), with captured output and standard input on
 * /dev/null, on graphs written to a temporary directory. The tests check the printed and .npy
 * outputs and filling inputs from the seed. Command-line refusals must exit 2 with the usage line,
 * and later failures must exit 1 and name the file. A write cut short by a file size limit must
 * leave the old output in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "eval_test_support.hpp"
#include "zel_codegen/eval/npy.hpp"
#include "zel_codegen/graph.hpp"
#include "zel_test_support/files.hpp"
#include "zel_test_support/process.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace zel_graph {
namespace {

using namespace zel_codegen::graph;
using zel_codegen::eval::read_npy;
using zel_codegen::eval::write_npy;
using zel_eval_tests::tensor;
using zel_eval_tests::values_of;
using zel_test_support::contents_of;
using zel_test_support::names_in;

// `zel-graph eval` in process, on a graph file graph_file in a directory of its own: x [2] + y [2]
// and its GELU, both outputs.
class EvalCommand : public testing::Test {
  protected:
    void SetUp() override {
        ComputeGraph graph;
        // x is a host input and y a parameter. Both are bound by name through --input, as the
        // first test shows.
        const ValueId x = *graph.host_input("x", {2});
        const ValueId y = *graph.parameter("y", {2});
        const ValueId sum = *graph.add(x, y);
        ASSERT_TRUE(graph.mark_output(sum));
        ASSERT_TRUE(graph.mark_output(*graph.gelu(sum)));
        graph_file = directory.write("add.graph", to_text(graph)).string();
    }

    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "eval");
        std::vector<std::string_view> views(args.begin(), args.end());
        // Standard input is /dev/null, so a graph read from "-" sees an empty stream, not the
        // test's own input.
        std::FILE* in = std::fopen("/dev/null", "rb");
        std::ostringstream out_stream;
        std::ostringstream err_stream;
        Streams streams{in, out_stream, err_stream};
        // Each call replaces out and err, so a test checks them before its next run.
        const int status = zel_graph::run(views, streams);
        std::fclose(in);
        out = out_stream.str();
        err = err_stream.str();
        return status;
    }

    std::string file(const std::string& name) const { return (directory.path() / name).string(); }

    zel_test_support::TempDir directory;
    std::string graph_file;
    std::string out;
    std::string err;
};

TEST_F(EvalCommand, ReadsInputsFromFilesAndPrintsTheOutputs) {
    ASSERT_TRUE(write_npy(file("x.npy"), tensor({2}, {1, -1})).has_value());
    ASSERT_TRUE(write_npy(file("y.npy"), tensor({2}, {0, -1})).has_value());
    // x = [1, -1] and y = [0, -1] give the sum [1, -2], and GELU of that is [0.8413447,
    // -0.045500264].
    EXPECT_EQ(run({graph_file, "--input", "x=" + file("x.npy"), "--input", "y=" + file("y.npy")}),
              0)
        << err;
    EXPECT_EQ(out,
              "output 0: Tensor([2], [1, -2])\n"
              "output 1: Tensor([2], [0.8413447, -0.045500264])\n");
    EXPECT_EQ(err, "");
}

TEST_F(EvalCommand, FillsTheInputsNotGivenFromTheSeedAndWritesNpyFiles) {
    ASSERT_TRUE(write_npy(file("x.npy"), tensor({2}, {0, 0})).has_value());
    const std::string outputs = file("outputs");
    // Only x comes from a file, so seed 7 fills y.
    ASSERT_EQ(
        run({graph_file, "--seed", "7", "--input", "x=" + file("x.npy"), "--output-dir", outputs}),
        0)
        << err;
    EXPECT_EQ(out,
              "output 0: " + outputs + "/output-0.npy\noutput 1: " + outputs + "/output-1.npy\n");
    const auto sum = read_npy(outputs + "/output-0.npy", {2});
    ASSERT_TRUE(sum.has_value()) << sum.error();
    // With x = 0 the sum is y: the seeded values, in [-1, 1), the same in every run.
    const std::vector<float> y = values_of(*sum);
    ASSERT_EQ(y.size(), 2u);
    for (const float value : y) {
        EXPECT_GE(value, -1.0f);
        EXPECT_LT(value, 1.0f);
    }
    EXPECT_NE(y[0], y[1]);
    // The same seed, printed as text this time, gives the same first output; seed 8 gives a
    // different one.
    ASSERT_EQ(run({graph_file, "--seed", "7", "--input", "x=" + file("x.npy")}), 0);
    EXPECT_EQ(out.substr(0, out.find('\n')), "output 0: " + to_string(*sum));
    ASSERT_EQ(run({graph_file, "--seed", "8", "--input", "x=" + file("x.npy")}), 0);
    EXPECT_NE(out.substr(0, out.find('\n')), "output 0: " + to_string(*sum));
}

TEST_F(EvalCommand, TheSeedFillsInputsThatShareAName) {
    ComputeGraph graph;
    const ValueId narrow = *graph.host_input("w", {2});
    const ValueId wide = *graph.host_input("w", {3});
    ASSERT_TRUE(graph.mark_output(narrow));
    ASSERT_TRUE(graph.mark_output(wide));
    const std::string shared = directory.write("shared.graph", to_text(graph)).string();

    // Both inputs are named w, so no --input could bind them apart. The seed fills each one by
    // position, with shapes [2] and [3].
    ASSERT_EQ(run({shared, "--seed", "3"}), 0) << err;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(out.find("output 0: Tensor([2], ["), 0u) << out;
    EXPECT_NE(out.find("\noutput 1: Tensor([3], ["), std::string::npos) << out;
}

TEST_F(EvalCommand, RefusesToFillAnInputTooLargeToHold) {
    struct Case {
        TensorShape shape;
        std::string reason;
    };
    // (2^32 - 1)^3 overflows 64 bits. (2^32 - 1)^2 = 18446744065119617025 fits, but the vector
    // cannot allocate it, so resize throws and the refusal names the count.
    const Case cases[] = {
        {{4294967295u, 4294967295u, 4294967295u}, "its element count exceeds 2^64 - 1"},
        {{4294967295u, 4294967295u}, "no memory for 18446744065119617025 elements"},
    };
    for (const Case& c : cases) {
        ComputeGraph graph;
        ASSERT_TRUE(graph.mark_output(*graph.host_input("huge", c.shape)));
        const std::string huge = directory.write("huge.graph", to_text(graph)).string();
        // Both refusals come before evaluation, so the exit is 1 and standard output stays empty.
        EXPECT_EQ(run({huge, "--seed", "1"}), 1);
        EXPECT_EQ(err, "zel-graph eval: error: cannot fill input \"huge\" from the seed: " +
                           c.reason + "\n");
        EXPECT_EQ(out, "");
    }
}

TEST_F(EvalCommand, RefusesMalformedOptionValuesWithUsage) {
    const std::string usage =
        "usage: zel-graph eval FILE [--input NAME=FILE.npy]... [--seed N] [--output-dir DIR]\n";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // from_chars accepts no sign for an unsigned type, so -1 is refused; 18446744073709551616 is
    // one past the largest value.
    const Case cases[] = {
        {{graph_file, "--seed", "-1"},
         "--seed takes a whole number from 0 to 18446744073709551615, not '-1'"},
        {{graph_file, "--seed", "18446744073709551616"},
         "--seed takes a whole number from 0 to 18446744073709551615, not '18446744073709551616'"},
        {{graph_file, "--seed", ""},
         "--seed takes a whole number from 0 to 18446744073709551615, not ''"},
        {{graph_file, "--input", "x"}, "--input takes NAME=FILE.npy, not 'x'"},
        {{graph_file, "--input", "=x.npy"}, "--input takes NAME=FILE.npy, not '=x.npy'"},
        {{graph_file, "--input", "x="}, "--input takes NAME=FILE.npy, not 'x='"},
        {{graph_file, "--input", "x=a.npy", "--input", "y=b.npy", "--input", "x=a.npy"},
         "--input names the input \"x\" twice"},
    };
    for (const Case& c : cases) {
        // These are all caught while parsing the command line, before the graph is read, so the
        // exit is 2 and nothing reaches standard output.
        EXPECT_EQ(run(c.args), 2);
        EXPECT_EQ(err, "zel-graph eval: error: " + c.error + "\n" + usage);
        EXPECT_EQ(out, "");
    }
}

// Every file the command opens that fails is named, in the form a graph file's error takes.
TEST_F(EvalCommand, ReportsWhatFailsAfterTheCommandLine) {
    ASSERT_TRUE(write_npy(file("wide.npy"), tensor({3}, {1, 2, 3})).has_value());
    ASSERT_TRUE(write_npy(file("x.npy"), tensor({2}, {1, 2})).has_value());
    // A directory standing where output-0.npy would go makes that write fail with EISDIR.
    std::filesystem::create_directories(directory.path() / "taken" / "output-0.npy");
    const auto because = [](int error) { return std::string(std::strerror(error)) + "\n"; };
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // A graph that cannot be opened is named with no line or column. The unknown name z is refused
    // while binding, before any .npy file is read. Using x.npy, a plain file, as the output
    // directory fails with ENOTDIR.
    const Case cases[] = {
        {{file("missing.graph"), "--seed", "1"},
         file("missing.graph") + ": error: cannot open: " + because(ENOENT)},
        {{graph_file, "--input", "x=" + file("x.npy")},
         "zel-graph eval: error: input \"y\" is not given: pass --input y=FILE.npy, or --seed N "
         "to fill the inputs not given\n"},
        {{graph_file, "--seed", "1", "--input", "z=" + file("x.npy")},
         "zel-graph eval: error: no input of the graph is named \"z\"\n"},
        {{graph_file, "--seed", "1", "--input", "x=" + file("none.npy")},
         file("none.npy") + ": error: cannot open: " + because(ENOENT)},
        {{graph_file, "--seed", "1", "--input", "x=" + directory.path().string()},
         directory.path().string() + ": error: cannot read: " + because(EISDIR)},
        {{graph_file, "--seed", "1", "--input", "x=" + file("wide.npy")},
         file("wide.npy") + ": error: the file holds shape (3,), not the shape wanted, (2,)\n"},
        {{graph_file, "--seed", "1", "--output-dir", file("x.npy")},
         file("x.npy") + ": error: cannot make: " + because(ENOTDIR)},
        {{graph_file, "--seed", "1", "--output-dir", file("taken")},
         file("taken") + "/output-0.npy: error: cannot write: " + because(EISDIR)},
    };
    for (const Case& c : cases) {
        // Failures after the command line exit with 1; those tied to a file name that file in
        // place of "zel-graph eval".
        EXPECT_EQ(run(c.args), 1);
        EXPECT_EQ(err, c.error);
    }
}

// An output is written whole or not at all: past the file size limit, the program reports the
// failure and leaves what was there, and nothing beside it.
TEST_F(EvalCommand, AnOutputIsWrittenWholeOrNotAtAll) {
    ComputeGraph graph;
    ASSERT_TRUE(graph.mark_output(*graph.gelu(*graph.host_input("x", {300}))));
    const std::string wide = directory.write("wide.graph", to_text(graph)).string();
    const std::string outputs = file("outputs");
    const std::string output = outputs + "/output-0.npy";
    // The first run has no limit and leaves a whole output of over 1024 bytes to compare against.
    ASSERT_EQ(run({wide, "--seed", "1", "--output-dir", outputs}), 0) << err;
    const std::string whole = contents_of(output);
    ASSERT_GT(whole.size(), 1024u);

    // With a limit of one block, of 512 or 1024 bytes as the shell counts them.
    const auto limited = [&](const std::string& seed, const std::string& into) {
        // The shell sets the file size limit and then execs the program, with $0 bound to
        // ZEL_GRAPH and $@ to the remaining arguments.
        return zel_test_support::run_program(
            "/bin/sh", {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", ZEL_GRAPH, "eval", wide,
                        "--seed", seed, "--output-dir", into});
    };
    const auto replaced = limited("2", outputs);
    // Seed 2 would write different values over the file. The limit stops that write with EFBIG,
    // the old file stays byte for byte, and nothing else is left in the directory.
    EXPECT_EQ(replaced.status, 1);
    EXPECT_EQ(replaced.err, output + ": error: cannot write: " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(contents_of(output), whole);
    EXPECT_EQ(names_in(outputs), std::vector<std::string>{"output-0.npy"});
    // numpy reading the file back as float32 (300,) shows that it is still a valid .npy file.
    const auto loaded = zel_test_support::run_program(
        ZEL_PYTHON3,
        {"-c", "import sys, numpy\na = numpy.load(sys.argv[1])\nprint(a.dtype, a.shape)", output});
    EXPECT_EQ(loaded.out, "float32 (300,)\n") << loaded.err;

    const std::string fresh = file("fresh");
    // In a new directory, the failed write leaves no file at all.
    EXPECT_EQ(limited("1", fresh).status, 1);
    EXPECT_EQ(names_in(fresh), std::vector<std::string>{});
}

}  // namespace
}  // namespace zel_graph
