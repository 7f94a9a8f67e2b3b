/*
 * Tests ComputeGraph's builders. host_input and parameter add inputs, while gemm, view,
 * flash_attention, add, gelu, relu, transpose and layer_norm add operations whose result shapes
 * their rules infer. Inputs and operation results draw from one value counter, and
 * observable_state renders the graph as text, so comparing that text around a call shows whether
 * anything changed. A refused request is checked operands first, then by the rule, and must leave
 * the state and the next identifiers untouched. Running out of identifiers throws
 * std::length_error before any change, and identifiers carry no mark of their graph.
 */
#include "zel_codegen/graph/compute_graph.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "graph/mod/identifier_supply.hpp"
#include "graph_state.hpp"
#include "zel_codegen/graph/kind_view.hpp"

namespace zel_codegen::graph {

namespace {

using detail::make_id;
using testing::listed;
using testing::observable_state;
using testing::outcome;
using testing::value_id;

// Lowers how many identifiers of each kind every graph may hand out, for one scope.
class LimitedIdentifiers {
  public:
    // std::exchange installs the lower capacity and returns the old one, which the destructor
    // restores. Copying is deleted so the value is restored exactly once.
    explicit LimitedIdentifiers(std::uint32_t capacity)
        : saved_(std::exchange(identifier_capacity, capacity)) {}
    LimitedIdentifiers(const LimitedIdentifiers&) = delete;
    LimitedIdentifiers& operator=(const LimitedIdentifiers&) = delete;
    ~LimitedIdentifiers() { identifier_capacity = saved_; }

  private:
    std::uint32_t saved_;
};

class ComputeGraphTest : public ::testing::Test {
  protected:
    // Requires success.
    ValueId add(const std::string& name, TensorShape shape) {
        // A refusal records a test failure here, so callers pass only requests that succeed.
        auto value = graph.host_input(name, std::move(shape));
        EXPECT_TRUE(value.has_value()) << to_string(value.error());
        return *value;
    }

    // A fresh graph for each test.
    ComputeGraph graph;
};

TEST_F(ComputeGraphTest, StartsEmpty) {
    // An empty graph knows no value 0, and its state shows only the header and zeroed counters.
    EXPECT_EQ(graph.value_shape(value_id(0)), std::nullopt);
    EXPECT_EQ(observable_state(graph),
              "zel-graph 1\n"
              "next value 0, next operation 0, next sequence 0\n");
}

TEST_F(ComputeGraphTest, InputsAndOperationResultsShareOneValueCounter) {
    // Inputs of both kinds take identifiers 0, 1 and 2 in call order, and the attention result
    // continues at 3.
    EXPECT_EQ(outcome(graph.host_input("q", {8, 64})), "ValueId(0)");
    EXPECT_EQ(outcome(graph.parameter("k", {16, 64})), "ValueId(1)");
    EXPECT_EQ(outcome(graph.host_input("v", {16, 32})), "ValueId(2)");
    const auto output =
        graph.flash_attention_with_options(value_id(0), value_id(1), value_id(2), {});
    EXPECT_EQ(outcome(output), "ValueId(3)");
    // Attention keeps the query's rows and the value's columns: [8, 64] and [16, 32] give [8, 32].
    EXPECT_EQ(graph.value_shape(*output), TensorShape({8, 32}));
    // Default options print as causal false with scale inverse_sqrt_query_width. The value counter
    // is 4 while the operation counter is 1, since operations are counted separately.
    EXPECT_EQ(observable_state(graph),
              "zel-graph 1\n"
              "input %0 \"q\": host [8, 64]\n"
              "input %1 \"k\": parameter [16, 64]\n"
              "input %2 \"v\": host [16, 32]\n"
              "operation 0: %3 = FlashAttention(%0, %1, %2) {causal: false, scale: "
              "inverse_sqrt_query_width} : [8, 32]\n"
              "next value 4, next operation 1, next sequence 0\n");
}

TEST_F(ComputeGraphTest, InputsTakeAnyNonEmptyNameAndAnyShape) {
    // The empty name is refused for both input kinds. Comparing with a new graph's state shows
    // nothing was recorded.
    EXPECT_EQ(outcome(graph.host_input("", {2})), "EmptyName");
    EXPECT_EQ(outcome(graph.parameter("", {2})), "EmptyName");
    EXPECT_EQ(observable_state(graph), observable_state(ComputeGraph()));

    struct Case {
        std::string name;
        TensorShape shape;
    };
    // A single space counts as a name. Rank 0, a zero extent, the largest 32-bit extent and rank 8
    // are all accepted.
    const Case cases[] = {
        {" ", {2}}, {"x", {}}, {"x", {0, 3}}, {"x", {4294967295}}, {"w", {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    std::uint32_t next = 0;
    for (const Case& c : cases) {
        const ValueId value = add(c.name, c.shape);
        // Each accepted input takes the next value identifier, 0 through 4.
        EXPECT_EQ(value, value_id(next++));
        EXPECT_EQ(graph.value_shape(value), c.shape);
    }
}

TEST_F(ComputeGraphTest, BuilderOperationsInferTheirResultShapes) {
    const ValueId x = add("x", {2, 128, 512});
    const auto w = graph.parameter("w", {512, 2048});
    ASSERT_TRUE(w.has_value());

    // GEMM keeps the left batch axis: [2, 128, 512] times [512, 2048] gives [2, 128, 2048].
    const auto h = graph.gemm_with_options(x, *w, {});
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(graph.value_shape(*h), TensorShape({2, 128, 2048}));

    // 2*128*2048 and 16*128*256 are both 524288, so the view keeps the element count.
    const auto heads = graph.view(*h, {16, 128, 256});
    ASSERT_TRUE(heads.has_value());
    EXPECT_EQ(graph.value_shape(*heads), TensorShape({16, 128, 256}));
    // The operation records the target it was given and the result it returned.
    const Operation view = graph.operations().back();
    // The view is operation 1, after the GEMM at 0.
    EXPECT_EQ(view.id, make_id<OperationId>(1));
    EXPECT_EQ(listed(view.results), std::vector{*heads});
    ASSERT_NE(KindView(view).view(), nullptr);
    EXPECT_EQ(KindView(view).view()->shape, TensorShape({16, 128, 256}));

    // The same value may stand for several operands.
    const auto scores = graph.gemm_with_options(*heads, *heads, {.transpose_right = true});
    // Transposing the right copy gives [16, 128, 256] times [256, 128], which is [16, 128, 128].
    // It is value 4, after x, w, h and heads.
    EXPECT_EQ(outcome(scores), "ValueId(4)");
    EXPECT_EQ(graph.value_shape(*scores), TensorShape({16, 128, 128}));
    const auto attended = graph.flash_attention_with_options(
        *heads, *heads, *heads, {.causal = true, .scale = AttentionScale::value(0.125f)});
    // Causal masking and the explicit 0.125 scale leave the shape as heads' rows and columns.
    EXPECT_EQ(graph.value_shape(*attended), TensorShape({16, 128, 256}));

    // Without options, the default options.
    const auto plain_product = graph.gemm(x, *w);
    EXPECT_EQ(graph.value_shape(*plain_product), TensorShape({2, 128, 2048}));
    const GemmOptions& gemm = *KindView(graph.operations().back()).gemm();
    EXPECT_FALSE(gemm.transpose_left || gemm.transpose_right);
    // Reversed, [512, 2048] by [2, 128, 512] pairs inner extents 2048 and 128, which differ.
    EXPECT_TRUE(std::holds_alternative<InvalidShape>(graph.gemm(*w, x).error()));
    const auto plain_attention = graph.flash_attention(*heads, *heads, *heads);
    EXPECT_EQ(graph.value_shape(*plain_attention), TensorShape({16, 128, 256}));
    const AttentionOptions& options = *KindView(graph.operations().back()).flash_attention();
    EXPECT_FALSE(options.causal);
    // Default attention carries no explicit scale value.
    EXPECT_EQ(options.scale.as_value(), std::nullopt);
}

// Whether `actual` is the refusal `expected`: the same alternative with the same fields, except
// that a rule's InvalidShape matches any message, since each message is pinned by the test of the
// rule that gives it (rules_test.cpp).
::testing::AssertionResult refused_as(const Expected<ValueId, GraphError>& actual,
                                      const GraphError& expected) {
    // An accepted request fails the check. Otherwise the error alternative must match, and so must
    // its fields, unless the expected error is InvalidShape.
    if (actual) {
        return ::testing::AssertionFailure() << "accepted as " << to_string(*actual);
    }
    if (actual.error().index() != expected.index() ||
        (!std::holds_alternative<InvalidShape>(expected) && actual.error() != expected)) {
        return ::testing::AssertionFailure() << "refused with " << to_string(actual.error());
    }
    return ::testing::AssertionSuccess();
}

// A rule's refusal, whatever its message.
const GraphError refused_by_rule = InvalidShape{};

// A request refused by any check of any builder leaves the graph exactly as it was, and the next
// request gets the identifiers the refused one would have had. Operands are checked before the
// rule, in argument order.
TEST_F(ComputeGraphTest, RefusedRequestsChangeNothing) {
    const ValueId a = add("a", {2, 3});
    const ValueId b = add("b", {3, 4});
    const ValueId c = add("c", {5});
    const ValueId d = add("d", {4});
    // The view makes value 4 and operation 0, so the next ones are value 5 and operation 1.
    ASSERT_TRUE(graph.view(a, {6}).has_value());
    // Values 0 to 4 exist, so 7, 8 and 9 are unknown here.
    const ValueId unknown = value_id(7);
    const GraphError is_unknown = UnknownValue{unknown};

    struct Case {
        std::string what;
        std::function<Expected<ValueId, GraphError>(ComputeGraph&)> request;
        GraphError error;
    };
    // An unknown operand is reported as UnknownValue naming the first unknown argument, even where
    // the rule would also refuse. The rule cases accept any InvalidShape.
    const Case cases[] = {
        {"empty name", [](ComputeGraph& g) { return g.host_input("", {1}); }, EmptyName{}},
        {"empty parameter name", [](ComputeGraph& g) { return g.parameter("", {1}); }, EmptyName{}},
        {"view of an unknown value", [&](ComputeGraph& g) { return g.view(unknown, {1}); },
         is_unknown},
        {"the first unknown operand is named",
         [&](ComputeGraph& g) { return g.gemm_with_options(value_id(9), value_id(8), {}); },
         UnknownValue{value_id(9)}},
        {"the first unknown operand of an addition",
         [](ComputeGraph& g) { return g.add(value_id(8), value_id(9)); },
         UnknownValue{value_id(8)}},
        {"an unknown value operand",
         [&](ComputeGraph& g) { return g.flash_attention_with_options(a, a, unknown, {}); },
         is_unknown},
        {"GELU of an unknown value", [&](ComputeGraph& g) { return g.gelu(unknown); }, is_unknown},
        {"ReLU of an unknown value", [&](ComputeGraph& g) { return g.relu(unknown); }, is_unknown},
        {"transpose of an unknown value",
         [&](ComputeGraph& g) { return g.transpose(unknown, {0}); }, is_unknown},
        {"an unknown bias", [&](ComputeGraph& g) { return g.layer_norm(c, c, unknown); },
         is_unknown},
        // Operands are checked before the rule, even when the rule would refuse too.
        {"unknown operand before the rule",
         [&](ComputeGraph& g) { return g.gemm_with_options(c, unknown, {}); }, is_unknown},
        {"an unknown right operand, where the shapes would not broadcast either",
         [&](ComputeGraph& g) { return g.add_with_options(a, unknown, {}); }, is_unknown},
        {"an unknown scale, where the epsilon would be refused too",
         [&](ComputeGraph& g) { return g.layer_norm_with_options(c, unknown, c, {.epsilon = 0}); },
         is_unknown},
        {"view changing the count", [&](ComputeGraph& g) { return g.view(a, {7}); },
         refused_by_rule},
        {"GEMM of a vector", [&](ComputeGraph& g) { return g.gemm_with_options(c, b, {}); },
         refused_by_rule},
        {"GEMM inner mismatch", [&](ComputeGraph& g) { return g.gemm(b, a); }, refused_by_rule},
        {"attention with a bad scale",
         [&](ComputeGraph& g) {
             // a's shape [2, 3] would pass as query, key and value, so only the zero scale is
             // refused.
             return g.flash_attention_with_options(a, a, a, {.scale = AttentionScale::value(0.0f)});
         },
         refused_by_rule},
        {"shapes that do not broadcast", [&](ComputeGraph& g) { return g.add(a, d); },
         refused_by_rule},
        {"a transpose naming an axis twice",
         [&](ComputeGraph& g) {
             // Naming axis 1 twice is not a permutation of a's two axes.
             return g.transpose(a, {1, 1});
         },
         refused_by_rule},
        {"a scale of other extents", [&](ComputeGraph& g) { return g.layer_norm(b, b, d); },
         refused_by_rule},
        {"an axis out of range",
         [&](ComputeGraph& g) { return g.layer_norm_with_options(c, c, c, {.axis = 1}); },
         refused_by_rule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing the whole state text before and after each case catches any partial change.
        const std::string before = observable_state(graph);
        EXPECT_TRUE(refused_as(c.request(graph), c.error));
        EXPECT_EQ(observable_state(graph), before);
    }
    // After every refusal, the next GEMM gets value 5 and operation 1, just as the first refused
    // request would have.
    EXPECT_EQ(outcome(graph.gemm_with_options(a, b, {})), "ValueId(5)");
    EXPECT_EQ(graph.operations().back().id, make_id<OperationId>(1));
}

// Each new kind's builder records its operands and options as given, and infers its shape with its
// rule.
TEST_F(ComputeGraphTest, TransposeLayerNormAndReluRecordWhatTheyAreGiven) {
    const ValueId x = add("x", {2, 128, 8, 64});
    const ValueId gain = *graph.parameter("gain", {8, 64});
    const ValueId shift = *graph.parameter("shift", {8, 64});

    // Permutation {0, 2, 1, 3} swaps axes 1 and 2: [2, 128, 8, 64] becomes [2, 8, 128, 64].
    const auto heads = graph.transpose(x, {0, 2, 1, 3});
    ASSERT_TRUE(heads.has_value());
    EXPECT_EQ(graph.value_shape(*heads), TensorShape({2, 8, 128, 64}));
    const KindView transpose(graph.operations().back());
    EXPECT_EQ(transpose.kind(), OperationKind::Transpose);
    ASSERT_NE(transpose.transpose(), nullptr);
    EXPECT_EQ(transpose.transpose()->permutation, Permutation({0, 2, 1, 3}));
    // KindView gives only the options of the recorded kind, and null for the others.
    EXPECT_EQ(transpose.layer_norm(), nullptr);

    // Axis -2 counts from the end, so gain and shift [8, 64] match the axes from -2 onward. The
    // result keeps x's shape.
    const auto normalized =
        graph.layer_norm_with_options(x, gain, shift, {.axis = -2, .epsilon = 1e-6f});
    ASSERT_TRUE(normalized.has_value());
    EXPECT_EQ(graph.value_shape(*normalized), TensorShape({2, 128, 8, 64}));
    const Operation layer_norm = graph.operations().back();
    EXPECT_EQ(listed(layer_norm.inputs), (std::vector{x, gain, shift}));
    ASSERT_NE(KindView(layer_norm).layer_norm(), nullptr);
    EXPECT_EQ(KindView(layer_norm).layer_norm()->axis, -2);
    EXPECT_EQ(KindView(layer_norm).layer_norm()->epsilon, 1e-6f);
    EXPECT_EQ(KindView(layer_norm).transpose(), nullptr);

    // Without options, the last axis alone and epsilon 1e-5.
    const ValueId width = *graph.parameter("width", {64});
    // width serves as both scale and bias and matches the last axis, 64.
    ASSERT_TRUE(graph.layer_norm(x, width, width).has_value());
    const LayerNormOptions& defaults = *KindView(graph.operations().back()).layer_norm();
    EXPECT_EQ(defaults.axis, -1);
    EXPECT_EQ(defaults.epsilon, 1e-5f);
    // With the default axis -1, the [8, 64] scale no longer matches the trailing [64], so it is
    // refused.
    EXPECT_TRUE(std::holds_alternative<InvalidShape>(graph.layer_norm(x, gain, shift).error()));

    const auto activated = graph.relu(*heads);
    EXPECT_EQ(graph.value_shape(*activated), TensorShape({2, 8, 128, 64}));
    const KindView relu(graph.operations().back());
    // ReLU records no options, so every options accessor is null.
    EXPECT_EQ(relu.kind(), OperationKind::Relu);
    EXPECT_EQ(relu.gemm(), nullptr);
    EXPECT_EQ(relu.transpose(), nullptr);
    EXPECT_EQ(relu.layer_norm(), nullptr);
}

TEST_F(ComputeGraphTest, IdentifiersCarryNoMarkOfTheirGraph) {
    ComputeGraph other;
    ASSERT_TRUE(other.host_input("first", {1}).has_value());
    const ValueId second = *other.host_input("second", {4});
    const ValueId own = add("own", {2, 2});

    // second is value 1 in the other graph. This graph has only value 0, so it is unknown here.
    EXPECT_EQ(outcome(graph.view(second, {1})), "UnknownValue(ValueId(1))");
    EXPECT_EQ(graph.value_shape(second), std::nullopt);
    // own is value 0, which in the other graph is "first" of shape [1], so a view to [1] succeeds.
    ASSERT_TRUE(other.view(own, {1}).has_value());  // refers to "first" there
}

// Identifiers run out after 4294967295 of a kind; a smaller capacity stands in for that here.
TEST_F(ComputeGraphTest, ExhaustedIdentifiersAreRefusedBeforeAnyChange) {
    const ValueId a = add("a", {2, 3});
    // With capacity 3 and value 0 already taken, the two views take values 1 and 2, the last ones
    // allowed.
    const LimitedIdentifiers limited(3);
    const ValueId b = *graph.view(a, {3, 2});
    const ValueId c = *graph.view(b, {6});
    EXPECT_EQ(c, value_id(2));

    const std::string full = observable_state(graph);
    // A fourth value is refused by a throw with this exact message, not by a GraphError.
    try {
        (void)graph.view(c, {6});
        ADD_FAILURE() << "an identifier beyond the capacity was handed out";
    } catch (const std::length_error& error) {
        EXPECT_STREQ(error.what(), "ComputeGraph: every value identifier has been handed out");
    }
    // Both input kinds draw from the same exhausted value counter.
    EXPECT_THROW((void)graph.host_input("d", {1}), std::length_error);
    EXPECT_THROW((void)graph.parameter("d", {1}), std::length_error);
    // The throws leave the state as it was.
    EXPECT_EQ(observable_state(graph), full);

    // A request the checks refuse is still refused by them.
    EXPECT_TRUE(std::holds_alternative<InvalidShape>(graph.view(c, {7}).error()));
    // The checks run before an identifier is taken, so refusals still give their own errors
    // instead of throwing.
    EXPECT_EQ(outcome(graph.host_input("", {1})), "EmptyName");
    EXPECT_EQ(observable_state(graph), full);
}

}  // namespace
}  // namespace zel_codegen::graph
