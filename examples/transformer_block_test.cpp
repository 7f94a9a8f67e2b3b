#include <gtest/gtest.h>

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

TEST_F(TransformerBlockTest, InputsAreTheActivationsAndTheWeights) {
    std::vector<std::string> names;
    for (const GraphInput& input : graph.inputs()) {
        names.emplace_back(input.name);
        EXPECT_EQ(input.kind, names.size() == 1 ? GraphInputKind::Host : GraphInputKind::Parameter);
        EXPECT_EQ(graph.value_shape(input.value), input.shape);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"x", "wq", "wk", "wv", "wo", "w1", "b1", "w2", "b2"}));
    EXPECT_EQ(graph.inputs()[5].shape, TensorShape({512, 2048}));
}

// A code generator can emit the operations in the order it reads them: every operand is an input
// or the result of an operation before it.
TEST_F(TransformerBlockTest, OperationsComeInDependencyOrderWithTheirKindsAndOptions) {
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
    EXPECT_EQ(kinds, (std::vector{Gemm, Gemm, Gemm, View, View, View, FlashAttention, View, Gemm,
                                  Add, Gemm, Add, Gelu, Gemm, Add, Add}));

    const KindView attention(graph.operations()[6]);
    ASSERT_NE(attention.flash_attention(), nullptr);
    EXPECT_TRUE(attention.flash_attention()->causal);
    EXPECT_TRUE(std::holds_alternative<AttentionScale::InverseSqrtQueryWidth>(
        attention.flash_attention()->scale.variant()));
    EXPECT_EQ(attention.gemm(), nullptr);
    EXPECT_EQ(KindView(graph.operations()[3]).view()->shape, TensorShape({2, 8, 128, 64}));
    EXPECT_EQ(graph.value_shape(graph.operations()[6].results[0]), TensorShape({2, 8, 128, 64}));
    EXPECT_FALSE(KindView(graph.operations()[0]).gemm()->transpose_right);
}

TEST_F(TransformerBlockTest, OutputsAreTheBlockAndTheAttentionResidual) {
    const std::vector<ValueId> outputs(graph.outputs().begin(), graph.outputs().end());
    const ValueId residual = graph.operations()[9].results[0];
    EXPECT_EQ(outputs, (std::vector{*block, residual}));
    EXPECT_EQ(graph.operations().back().results[0], *block);
    for (const ValueId output : outputs) {
        EXPECT_EQ(graph.value_shape(output), TensorShape({2, 128, 512}));
    }
    EXPECT_TRUE(graph.sequences().empty());
}

}  // namespace
}  // namespace zel_examples
