/*
 * Tests the eval command end to end through a reader that knows only "add.graph": x [2] plus
 * parameter y [2], with the sum and its GELU as outputs 0 and 1. Each test writes .npy inputs into
 * its own temporary directory. It then calls the command with string arguments and checks the exit
 * status and the exact text on the out and err streams. Status 0 means success. Status 2 means a
 * malformed command line, followed by the usage line. Status 1 means a failure found once the
 * command line has parsed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "eval_test_support.hpp"
#include "zel_codegen/eval/eval_command.hpp"
#include "zel_codegen/eval/npy.hpp"

namespace zel_eval_tests {
namespace {

using namespace zel_codegen::graph;
using zel_codegen::Expected;
using zel_codegen::eval::eval_command;
using zel_codegen::eval::read_npy;
using zel_codegen::eval::write_npy;

// The command with a reader that knows one file, "add.graph": x [2] + y [2], and its GELU,
// both outputs.
class EvalCommand : public testing::Test {
  protected:
    void SetUp() override {
        // The directory is named after the running test, so tests in the same temporary folder
        // never share files.
        directory = std::filesystem::temp_directory_path() /
                    ("zel-eval-command-" +
                     std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clearing first drops anything an earlier, interrupted run left behind, so the test
        // starts from an empty directory.
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Stands in for the graph file reader. Any path but "add.graph" gets an error in the
    // path:line:column form, which the command prints as it is (see the "missing.graph" case).
    static Expected<ComputeGraph, std::string> read_graph(const std::string& path) {
        if (path != "add.graph") {
            return zel_codegen::unexpected(path + ":1:1: error: no such graph");
        }
        ComputeGraph graph;
        const ValueId x = *graph.host_input("x", {2});
        // y is a parameter, yet the command binds it like x: as input 1, either by --input y=...
        // or from the seed.
        const ValueId y = *graph.parameter("y", {2});
        const ValueId sum = *graph.add(x, y);
        (void)graph.mark_output(sum);
        (void)graph.mark_output(*graph.gelu(sum));
        return graph;
    }

    // Both streams are emptied first, so a test that calls run more than once checks only the
    // latest call's text.
    int run(std::vector<std::string> args) {
        // The views point into args, which lives until eval_command returns.
        std::vector<std::string_view> views(args.begin(), args.end());
        out.str("");
        err.str("");
        return eval_command(views, out, err, read_graph);
    }

    std::string file(const std::string& name) const { return (directory / name).string(); }

    std::filesystem::path directory;
    std::ostringstream out;
    std::ostringstream err;
};

// x = [1, -1] and y = [0, -1] give the sum [1, -2]. The exact GELU x·Φ(x) of that is 1·Φ(1) ≈
// 0.8413447 and -2·Φ(-2) ≈ -0.0455.
TEST_F(EvalCommand, ReadsInputsFromFilesAndPrintsTheOutputs) {
    ASSERT_TRUE(write_npy(file("x.npy"), tensor({2}, {1, -1})).has_value());
    ASSERT_TRUE(write_npy(file("y.npy"), tensor({2}, {0, -1})).has_value());
    EXPECT_EQ(run({"add.graph", "--input", "x=" + file("x.npy"), "--input", "y=" + file("y.npy")}),
              0)
        << err.str();
    EXPECT_EQ(out.str(),
              "output 0: Tensor([2], [1, -2])\n"
              "output 1: Tensor([2], [0.8413447, -0.04550028])\n");
    EXPECT_EQ(err.str(), "");
}

// Only x is given, so y comes from seed 7. With --output-dir, each output goes to output-N.npy in
// that directory and only its path is printed.
TEST_F(EvalCommand, FillsTheInputsNotGivenFromTheSeedAndWritesNpyFiles) {
    ASSERT_TRUE(write_npy(file("x.npy"), tensor({2}, {0, 0})).has_value());
    const std::string outputs = file("outputs");
    ASSERT_EQ(
        run({"add.graph", "--seed", "7", "--input", "x=" + file("x.npy"), "--output-dir", outputs}),
        0)
        << err.str();
    EXPECT_EQ(out.str(),
              "output 0: " + outputs + "/output-0.npy\noutput 1: " + outputs + "/output-1.npy\n");
    const auto sum = read_npy(outputs + "/output-0.npy");
    ASSERT_TRUE(sum.has_value()) << sum.error();
    // With x = 0 the sum is y: the seeded values, in [-1, 1), the same in every run.
    const std::vector<float> y = values_of(*sum);
    ASSERT_EQ(y.size(), 2u);
    for (const float value : y) {
        EXPECT_GE(value, -1.0f);
        EXPECT_LT(value, 1.0f);
    }
    EXPECT_NE(y[0], y[1]);
    // Without --output-dir the tensors are printed instead. The same seed must reproduce output 0
    // exactly, and seed 8 must change it.
    ASSERT_EQ(run({"add.graph", "--seed", "7", "--input", "x=" + file("x.npy")}), 0);
    EXPECT_EQ(out.str().substr(0, out.str().find('\n')), "output 0: " + to_string(*sum));
    ASSERT_EQ(run({"add.graph", "--seed", "8", "--input", "x=" + file("x.npy")}), 0);
    EXPECT_NE(out.str().substr(0, out.str().find('\n')), "output 0: " + to_string(*sum));
}

TEST_F(EvalCommand, RefusesAMalformedCommandLineWithUsage) {
    const std::string usage =
        "usage: zel-graph eval FILE [--input NAME=FILE.npy]... [--seed N] [--output-dir DIR]\n";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Each case breaks one rule of the command line. The message quotes the offending argument,
    // and the usage line follows it.
    const Case cases[] = {
        {{}, "no graph file given"},
        {{"add.graph", "other.graph"}, "one graph file only; 'other.graph' is a second"},
        {{"add.graph", "--seed"}, "--seed needs a value"},
        {{"add.graph", "--seed", "-1"},
         "--seed takes a whole number from 0 to 18446744073709551615, not '-1'"},
        {{"add.graph", "--seed", "18446744073709551616"},
         "--seed takes a whole number from 0 to 18446744073709551615, not '18446744073709551616'"},
        {{"add.graph", "--input", "x"}, "--input takes NAME=FILE.npy, not 'x'"},
        {{"add.graph", "--input", "=x.npy"}, "--input takes NAME=FILE.npy, not '=x.npy'"},
        {{"add.graph", "--inputs", "x=x.npy"}, "unknown option '--inputs'"},
    };
    for (const Case& c : cases) {
        // Status 2 marks a command-line error, kept apart from the status 1 of later failures;
        // nothing reaches out.
        EXPECT_EQ(run(c.args), 2);
        EXPECT_EQ(err.str(), "zel-graph eval: error: " + c.error + "\n" + usage);
        EXPECT_EQ(out.str(), "");
    }
}

TEST_F(EvalCommand, ReportsWhatFailsAfterTheCommandLine) {
    ASSERT_TRUE(write_npy(file("wide.npy"), tensor({3}, {1, 2, 3})).has_value());
    ASSERT_TRUE(write_npy(file("x.npy"), tensor({2}, {1, 2})).has_value());
    // A directory sitting where output-0.npy would be written makes the write itself fail with "Is
    // a directory", after the output directory was accepted.
    std::filesystem::create_directories(directory / "taken");
    std::filesystem::create_directories(directory / "taken" / "output-0.npy");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // These cases pass parsing, so no usage line follows. The reader's own error comes through
    // without the "zel-graph eval:" prefix. Passing --seed 1 keeps the missing y from being the
    // error reported, except in the one case that tests exactly that.
    const Case cases[] = {
        {{"missing.graph", "--seed", "1"}, "missing.graph:1:1: error: no such graph\n"},
        {{"add.graph", "--input", "x=" + file("x.npy")},
         "zel-graph eval: error: input \"y\" is not given: pass --input y=FILE.npy, or --seed N "
         "to fill the inputs not given\n"},
        {{"add.graph", "--seed", "1", "--input", "x=" + file("none.npy")},
         "zel-graph eval: error: cannot read " + file("none.npy") +
             ": No such file or directory\n"},
        {{"add.graph", "--seed", "1", "--input", "x=" + file("wide.npy")},
         "zel-graph eval: error: input \"x\" (input 0) has shape [3]; the graph's is [2]\n"},
        {{"add.graph", "--seed", "1", "--input", "z=" + file("x.npy")},
         "zel-graph eval: error: no input of the graph is named \"z\"\n"},
        {{"add.graph", "--seed", "1", "--output-dir", file("x.npy")},
         "zel-graph eval: error: cannot make " + file("x.npy") + ": Not a directory\n"},
        {{"add.graph", "--seed", "1", "--output-dir", file("taken")},
         "zel-graph eval: error: cannot write " + file("taken") +
             "/output-0.npy: Is a directory\n"},
    };
    for (const Case& c : cases) {
        // Status 1 marks failures found after the command line parsed.
        EXPECT_EQ(run(c.args), 1);
        EXPECT_EQ(err.str(), c.error);
    }
}

}  // namespace
}  // namespace zel_eval_tests
