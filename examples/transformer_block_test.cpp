/*
 * Checks the graph that build_transformer_block appends to an empty ComputeGraph at its default
 * sizes: the inputs in order with their kinds and shapes, the operations in dependency order with
 * their kinds and key options, and which values are outputs. Each test gets a freshly built graph
 * from the fixture, so build order fixes positions such as operation 6 for attention and operation
 * 9 for the first residual addition.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "transformer_block_graph.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_examples {
namespace {

using namespace zel_codegen::graph;

// Builds the default block before each test. A failed build stops SetUp, and gtest then skips the
// test body, so block always holds a value when a test runs.
class TransformerBlockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto built = build_transformer_block(graph);
        ASSERT_TRUE(built.has_value()) << built.error();
        block = *built;
    }

    ComputeGraph graph;
    std::optional<ValueId> block;
};

// The shapes the block promises for its default sizes: activations [batch 2, sequence 128, width
// 8 heads of 64], square projections of the width, and an MLP through a hidden width of 2048.
TEST_F(TransformerBlockTest, InputsAreTheActivationsAndTheWeights) {
    struct Promised {
        std::string name;
        GraphInputKind kind;
        TensorShape shape;
    };
    // Listed in the order the graph must hold them; 512 is 8 heads of 64.
    const Promised promised[] = {
        {"x", GraphInputKind::Host, {2, 128, 512}},
        {"wq", GraphInputKind::Parameter, {512, 512}},
        {"wk", GraphInputKind::Parameter, {512, 512}},
        {"wv", GraphInputKind::Parameter, {512, 512}},
        {"wo", GraphInputKind::Parameter, {512, 512}},
        {"w1", GraphInputKind::Parameter, {512, 2048}},
        {"b1", GraphInputKind::Parameter, {2048}},
        {"w2", GraphInputKind::Parameter, {2048, 512}},
        {"b2", GraphInputKind::Parameter, {512}},
    };
    ASSERT_EQ(graph.inputs().size(), std::size(promised));
    for (std::size_t position = 0; position < std::size(promised); ++position) {
        const GraphInput input = graph.inputs()[position];
        const Promised& expected = promised[position];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(input.name, expected.name);
        EXPECT_EQ(input.kind, expected.kind);
        EXPECT_EQ(input.shape, expected.shape);
        // The value an input stands for must carry the same shape the input records.
        EXPECT_EQ(graph.value_shape(input.value), expected.shape);
    }
}

// A code generator can emit the operations in the order it reads them: every operand is an input
// or the result of an operation before it.
TEST_F(TransformerBlockTest, OperationsComeInDependencyOrderWithTheirKindsAndOptions) {
    // Seeded with the inputs and grown by each operation's results only after its operands are
    // checked, so an operand defined by a later operation fails.
    std::set<ValueId> defined;
    for (const GraphInput& input : graph.inputs()) {
        defined.insert(input.value);
    }
    std::vector<OperationKind> kinds;
    for (std::size_t position = 0; position < graph.operations().size(); ++position) {
        const Operation& operation = graph.operations()[position];
        EXPECT_EQ(operation.id.number(), position);
        for (const ValueId operand : operation.inputs) {
            EXPECT_TRUE(defined.contains(operand)) << "operation " << position;
        }
        defined.insert(operation.results.begin(), operation.results.end());
        kinds.push_back(KindView(operation).kind());
    }
    using enum OperationKind;
    // Projections for q, k and v; a per-head view of each; attention at 6; a merge view and output
    // projection; the residual add at 9; then GEMM, bias add, GELU, GEMM, bias add, and the second
    // residual add.
    EXPECT_EQ(kinds, (std::vector{Gemm, Gemm, Gemm, View, View, View, FlashAttention, View, Gemm,
                                  Add, Gemm, Add, Gelu, Gemm, Add, Add}));

    const KindView attention(graph.operations()[6]);
    ASSERT_NE(attention.flash_attention(), nullptr);
    EXPECT_TRUE(attention.flash_attention()->causal);
    EXPECT_TRUE(std::holds_alternative<AttentionScale::InverseSqrtQueryWidth>(
        attention.flash_attention()->scale.variant()));
    // KindView gives only the options of the operation's own kind, so the GEMM accessor on
    // attention is null.
    EXPECT_EQ(attention.gemm(), nullptr);
    // The per-head view turns [2, 128, 512] into [batch 2, heads 8, sequence 128, head width 64],
    // and attention keeps that shape.
    EXPECT_EQ(KindView(graph.operations()[3]).view()->shape, TensorShape({2, 8, 128, 64}));
    EXPECT_EQ(graph.value_shape(graph.operations()[6].results[0]), TensorShape({2, 8, 128, 64}));
    EXPECT_FALSE(KindView(graph.operations()[0]).gemm()->transpose_right);
}

TEST_F(TransformerBlockTest, OutputsAreTheBlockAndTheAttentionResidual) {
    const std::vector<ValueId> outputs(graph.outputs().begin(), graph.outputs().end());
    const ValueId residual = graph.operations()[9].results[0];
    // The outputs list the block first and the attention residual second.
    EXPECT_EQ(outputs, (std::vector{*block, residual}));
    EXPECT_EQ(graph.operations().back().results[0], *block);
    for (const ValueId output : outputs) {
        EXPECT_EQ(graph.value_shape(output), TensorShape({2, 128, 512}));
    }
    EXPECT_TRUE(graph.sequences().empty());
}

}  // namespace
}  // namespace zel_examples
