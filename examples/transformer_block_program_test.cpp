// The transformer-block program's command line: which form goes where, and what it refuses.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zel_test_support/files.hpp"
#include "zel_test_support/process.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace {

using zel_test_support::contents_of;
using zel_test_support::names_in;
using zel_test_support::Process;
using zel_test_support::run_program;
using zel_test_support::TempDir;

// The text form begins with its header and the host input x; [2, 128, 512] is the default batch,
// sequence, and width of 8 heads of 64.
constexpr std::string_view kTextStart = "zel-graph 1\ninput %0 \"x\": host [2, 128, 512]\n";
// A prefix check against this DOT header tells the two forms apart.
constexpr std::string_view kDotStart = "digraph compute_graph {\n";

// Runs the program at ZEL_TRANSFORMER_BLOCK with these arguments and gives back its exit status
// and both output streams.
Process run_block(const std::vector<std::string>& args) {
    return run_program(ZEL_TRANSFORMER_BLOCK, args);
}

TEST(TransformerBlockProgram, WritesTheAskedFormToStandardOutput) {
    struct Case {
        std::vector<std::string> args;
        bool text;
        bool dot;
    };
    // No option writes both forms. A repeated --dot counts as one, while --text together with
    // --dot is refused below.
    const Case cases[] = {
        {{}, true, true},
        {{"--text"}, true, false},
        {{"--dot"}, false, true},
        {{"--dot", "--dot"}, false, true},
    };
    for (const Case& c : cases) {
        const Process process = run_block(c.args);
        const std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(process.status, 0) << shown;
        EXPECT_EQ(process.err, "") << shown;
        // When both forms are asked for, the output must start with the text form, which fixes
        // their order.
        EXPECT_TRUE(process.out.starts_with(c.text ? kTextStart : kDotStart)) << shown;
        // Each form is recognized by a marker only it writes: the DOT header word, or the text
        // form's first input.
        EXPECT_EQ(process.out.find("digraph") != std::string::npos, c.dot) << shown;
        EXPECT_EQ(process.out.find("input %0") != std::string::npos, c.text) << shown;
    }
    // DOT alone is what a renderer reads: one graph, nothing after its closing brace.
    EXPECT_TRUE(run_block({"--dot"}).out.ends_with("}\n"));
}

TEST(TransformerBlockProgram, WritesToAFileNamedAfterTheOptions) {
    const TempDir dir;
    const std::string both = (dir.path() / "both.dot").string();
    // With one file name and no option, the text form still goes to standard output and the DOT
    // form goes to the file.
    const Process with_file = run_block({both});
    EXPECT_EQ(with_file.status, 0);
    EXPECT_TRUE(with_file.out.starts_with(kTextStart));
    EXPECT_EQ(with_file.out.find("digraph"), std::string::npos);
    EXPECT_TRUE(contents_of(both).starts_with(kDotStart));

    const std::string text = (dir.path() / "block.txt").string();
    // After --, the next argument is a file name; with --text the text goes there and standard
    // output stays empty.
    const Process text_only = run_block({"--text", "--", text});
    EXPECT_EQ(text_only.status, 0);
    EXPECT_EQ(text_only.out, "");
    EXPECT_TRUE(contents_of(text).starts_with(kTextStart));

    const std::string dash = (dir.path() / "-dashed").string();
    EXPECT_EQ(run_block({"--dot", dash}).status, 0);
    EXPECT_TRUE(contents_of(dash).starts_with(kDotStart));
}

TEST(TransformerBlockProgram, HelpPrintsTheUsageAndWritesNoFile) {
    const TempDir dir;
    // The program runs in an empty directory, so any file written under a relative name would show
    // up there; the old directory comes back before TempDir removes this one.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const Process process = run_block({"--help"});
    std::filesystem::current_path(before);
    EXPECT_EQ(process.status, 0);
    EXPECT_TRUE(
        process.out.starts_with("usage: zel-codegen-transformer-block [--text | --dot] [FILE]\n"));
    EXPECT_EQ(process.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(TransformerBlockProgram, RefusesAWrongCommandLineWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--svg"}, "unknown option '--svg'"},
        {{"-x", "block.dot"}, "unknown option '-x'"},
        {{"--text", "--dot"}, "--text and --dot exclude each other"},
        {{"a.dot", "b.dot"}, "more than one file: 'a.dot' and 'b.dot'"},
    };
    for (const Case& c : cases) {
        const Process process = run_block(c.args);
        // Each refusal gives status 2 and nothing on standard output; standard error holds the
        // program name, the message, a blank line, and then the usage.
        EXPECT_EQ(process.status, 2) << c.message;
        EXPECT_EQ(process.out, "") << c.message;
        EXPECT_TRUE(
            process.err.starts_with("zel-codegen-transformer-block: " + c.message + "\n\nusage: "))
            << process.err;
    }
}

TEST(TransformerBlockProgram, ReportsAFileItCannotWrite) {
    const TempDir dir;
    // The parent directory does not exist, so the write fails with ENOENT; the report has status 1
    // and no usage after it.
    const std::string missing = (dir.path() / "no-such-directory" / "block.dot").string();
    const Process process = run_block({"--dot", missing});
    EXPECT_EQ(process.status, 1);
    EXPECT_EQ(process.err, "zel-codegen-transformer-block: cannot write " + missing + ": " +
                               std::strerror(ENOENT) + "\n");
}

// Past the file size limit the file is left as it was, with nothing beside it.
TEST(TransformerBlockProgram, WritesItsFileWholeOrNotAtAll) {
    const TempDir dir;
    const std::string file = (dir.path() / "block.dot").string();
    // The first run writes the text form; at over 1024 bytes it exceeds the limit below under
    // either block size.
    ASSERT_EQ(run_block({"--text", file}).status, 0);
    const std::string text = contents_of(file);
    ASSERT_GT(text.size(), 1024u);
    // A limit of one block, of 512 or 1024 bytes as the shell counts them.
    const Process process = run_program("/bin/sh", {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"",
                                                    ZEL_TRANSFORMER_BLOCK, "--dot", file});
    // The shell sets the limit and then replaces itself with the program, passing $0 as the
    // program's path; writing the DOT form past the limit must end with EFBIG and status 1.
    EXPECT_EQ(process.status, 1);
    EXPECT_EQ(process.err, "zel-codegen-transformer-block: cannot write " + file + ": " +
                               std::strerror(EFBIG) + "\n");
    // The earlier text is untouched, so the failed write neither truncated nor partly overwrote
    // the file.
    EXPECT_EQ(contents_of(file), text);
    // Only the file itself remains, so nothing partial is left beside it.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"block.dot"});
}

}  // namespace
