/*
 * Checks that the checked-in transformer block file equals the text form of the graph the example
 * builds in code, and that parsing the file prints the same text again.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "transformer_block_graph.hpp"
#include "zel_codegen/graph.hpp"

namespace {

using namespace zel_codegen::graph;

// Binary mode keeps line endings as stored. A file that fails to open reads as empty, and the
// comparison then fails.
std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return std::move(text).str();
}

// The checked-in file is what the example program's graph prints, and reads back to that graph.
TEST(ExampleFile, TransformerBlockIsTheBuiltGraphsTextForm) {
    ComputeGraph graph;
    const auto built = zel_examples::build_transformer_block(graph);
    ASSERT_TRUE(built.has_value()) << built.error();
    const std::string file = contents(ZEL_EXAMPLES_DIR "/transformer_block.zgraph");
    EXPECT_EQ(file, to_text(graph));
    const auto read = parse_graph(file);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(to_text(*read), file);
}

}  // namespace
