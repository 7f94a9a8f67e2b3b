/*
 * Tests the shape rules of OpKind: result_shapes takes pointers to input shapes and returns either
 * inferred shapes or a GraphError, and both are compared as text so one case table can mix results
 * and refusals. Many tables also pin the order in which a rule runs its checks, by feeding inputs
 * that break several rules at once and expecting the first. Helpers build pointer lists, print
 * shapes for failure messages, and reuse broadcast's own error so a rule that forwards it is
 * checked without restating its text. Two further tests cover exact element counts for huge shapes
 * and attention scales under the SSE denormal mode.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "graph/op/op_kind.hpp"
#include "graph/op/rule_inputs.hpp"
#include "zel_codegen/graph/broadcast.hpp"
#include "zel_codegen/graph/repeat.hpp"

namespace zel_codegen::graph::op {
namespace {

using Shapes = std::vector<TensorShape>;

// The pointers refer into `shapes`, so the list is valid only while that vector lives; callers
// that pass a braced temporary use the list within the same full expression.
std::vector<const TensorShape*> references(const Shapes& shapes) {
    std::vector<const TensorShape*> inputs;
    for (const TensorShape& shape : shapes) {
        inputs.push_back(&shape);
    }
    return inputs;
}

// The text form of the one result shape the kind infers, or of its refusal.
std::string infer(const OpKind& kind, const Shapes& shapes) {
    // Every kind is checked through this one path, so a kind that returned several shapes would
    // fail the expectation below rather than pass on its first shape.
    auto result = kind.result_shapes(references(shapes));
    if (!result) {
        return to_string(result.error());
    }
    EXPECT_EQ(result->size(), 1u) << "every kind but Repeat has exactly one result";
    return to_string((*result)[0]);
}

std::string yields(const TensorShape& shape) {
    return to_string(shape);
}

std::string refuses(const std::string& message) {
    return to_string(GraphError(InvalidShape{message}));
}

std::string describe(const Shapes& shapes) {
    std::string text;
    for (const TensorShape& shape : shapes) {
        text += to_string(shape) + " ";
    }
    return text;
}

// The refusal of broadcasting `left` against `right`, which a rule passes on unchanged; its text
// is pinned by the test of broadcast itself.
std::string cannot_broadcast(const Extents& left, const Extents& right) {
    // The error is read without checking, so every caller passes extents that cannot broadcast,
    // such as {3} against {4}.
    return to_string(GraphError(broadcast(left, right).error()));
}

// One shared text for every kind given the wrong number of inputs.
const std::string arity = refuses("wrong input arity");
// The largest value a std::uint32_t extent can hold; products of a few of them already pass 64
// bits.
constexpr std::uint32_t max_extent = 4294967295;

TEST(RuleInputs, InputAndExactArityRefuseMissingInputs) {
    const Shapes one{{2, 3}};
    // input returns a pointer to the shape at the index or the arity refusal; exact_arity accepts
    // an empty list when zero inputs are required.
    EXPECT_EQ(*input(references(one), 0), &one[0]);
    EXPECT_EQ(to_string(input(references(one), 1).error()), arity);
    EXPECT_TRUE(exact_arity(references({}), 0).has_value());
    EXPECT_EQ(to_string(exact_arity(references({{1}, {2}}), 3).error()), arity);
}

TEST(OpKindRules, GeluKeepsItsOneInputsShape) {
    const OpKind gelu(OpKind::Gelu{});
    EXPECT_EQ(infer(gelu, {}), arity);
    EXPECT_EQ(infer(gelu, {{4, 5}, {4, 5}}), arity);
    // An empty extents list is a rank-zero shape and passes through unchanged.
    EXPECT_EQ(infer(gelu, {{}}), yields({}));
    EXPECT_EQ(infer(gelu, {{4, 5}}), yields({4, 5}));
}

TEST(OpKindRules, ReluKeepsItsOneInputsShape) {
    const OpKind relu(OpKind::Relu{});
    EXPECT_EQ(infer(relu, {}), arity);
    EXPECT_EQ(infer(relu, {{4, 5}, {4, 5}}), arity);
    EXPECT_EQ(infer(relu, {{}}), yields({}));
    // A zero extent is a legal size and is kept as it is.
    EXPECT_EQ(infer(relu, {{4, 0, 5}}), yields({4, 0, 5}));
}

TEST(OpKindRules, AddBroadcastsItsFirstTwoInputs) {
    const OpKind add(OpKind::Add{});
    struct Case {
        Shapes inputs;
        std::string result;
    };
    // Trailing extents are matched, so {3} against [2, 3] gives [2, 3]; an extent of 1 stretches
    // to 0, giving {0}; and 3 against 4 is refused with the text broadcast gives for those two
    // extents alone.
    const Case cases[] = {
        {{{2, 3}, {3}}, yields({2, 3})},
        {{{}, {}}, yields({})},
        {{{0}, {1}}, yields({0})},
        {{{2, 3}, {4}}, cannot_broadcast({3}, {4})},
        {{}, arity},
        {{{2, 3}}, arity},
        // A third input is ignored, whatever its shape.
        {{{2, 3}, {3}, {7, 7, 7}}, yields({2, 3})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(infer(add, c.inputs), c.result) << describe(c.inputs);
    }
}

TEST(OpKindRules, RepeatIsRefusedWhateverItsInputsAndIsReleasedWhole) {
    // A repeat whose body holds another repeat: destroying the kind releases both bodies, which
    // the leak checker of a sanitized build confirms.
    Repeat inner{.count = 2};
    inner.body.operations.append(OpKind::Gelu{}, {}, detail::make_id<ValueId>(1));
    inner.body.value_shapes.emplace(detail::make_id<ValueId>(1), TensorShape{1, 2, 3, 4, 5, 6, 7});
    Repeat outer{
        .count = 3, .carried_inputs = 1, .iterated_inputs = {detail::make_id<ValueSequenceId>(0)}};
    outer.body.arguments = {detail::make_id<ValueId>(0)};
    const ValueId carried = detail::make_id<ValueId>(0);
    // The outer body's operation owns the inner Repeat through a unique_ptr with RepeatDeleter,
    // and `inner` is moved in, so nothing else holds it.
    outer.body.operations.append(
        OpKind::Repeat{std::unique_ptr<Repeat, RepeatDeleter>(new Repeat(std::move(inner)))},
        std::span(&carried, 1), detail::make_id<ValueId>(1), 0);
    // The kind owns outer, which owns inner; when the kind goes out of scope at the end of the
    // test, both bodies must be freed.
    const OpKind repeat(
        OpKind::Repeat{std::unique_ptr<Repeat, RepeatDeleter>(new Repeat(std::move(outer)))});

    // A repeat's result shapes come from its carried values when the repeat is recorded, so the
    // kind alone always refuses, whatever its inputs.
    const std::string refusal = refuses("repeat result shapes are defined by carried values");
    EXPECT_EQ(infer(repeat, {}), refusal);
    EXPECT_EQ(infer(repeat, {{2, 3}, {3}}), refusal);
}

TEST(OpKindRules, Gemm) {
    const GemmOptions plain{};
    const GemmOptions left_transposed{.transpose_left = true};
    const GemmOptions right_transposed{.transpose_right = true};
    const GemmOptions both_transposed{.transpose_left = true, .transpose_right = true};
    const std::string rank = refuses("GEMM inputs must have rank at least two");
    const std::string inner = refuses("GEMM inner dimensions do not match");
    struct Case {
        Shapes inputs;
        GemmOptions options;
        std::string result;
    };
    // Transposing swaps the last two extents before matching, e.g. left [3, 2] reads as [2, 3].
    // Leading extents are batches that broadcast: [5, 1] against [7] becomes [5, 7], and a batch
    // of 0 against 1 becomes 0. A zero inner extent still matches and yields [2, 4].
    const Case cases[] = {
        {{{2, 3}, {3, 4}}, plain, yields({2, 4})},
        {{{3, 2}, {3, 4}}, left_transposed, yields({2, 4})},
        {{{2, 3}, {4, 3}}, right_transposed, yields({2, 4})},
        {{{3, 2}, {4, 3}}, both_transposed, yields({2, 4})},
        {{{5, 2, 3}, {3, 4}}, plain, yields({5, 2, 4})},
        {{{3, 4}, {6, 4, 7}}, plain, yields({6, 3, 7})},
        {{{5, 1, 2, 3}, {7, 3, 4}}, plain, yields({5, 7, 2, 4})},
        {{{2, 0}, {0, 4}}, plain, yields({2, 4})},
        {{{0, 3}, {3, 0}}, plain, yields({0, 0})},
        {{{0, 2, 3}, {1, 3, 4}}, plain, yields({0, 2, 4})},
        {{{2, 3}, {5, 3}}, right_transposed, yields({2, 5})},
        {{{2, 3}, {4, 5}}, plain, inner},
        {{{2, 3}, {2, 3}}, both_transposed, inner},
        {{{3}, {3, 4}}, plain, rank},
        {{{2, 3}, {3}}, plain, rank},
        {{{}, {5, 4}}, plain, rank},
        // The order of checks: arity, rank, inner extents, then batch broadcasting.
        {{{2, 3}, {3, 4}, {4, 5}}, plain, arity},
        {{{2, 3}}, plain, arity},
        {{{3}, {5, 4}}, plain, rank},
        {{{5, 2, 3}, {6, 4, 4}}, plain, inner},
        {{{5, 2, 3}, {6, 3, 4}}, plain, cannot_broadcast({5}, {6})},
    };
    for (const Case& c : cases) {
        // The flags are printed after the shapes so a failing case shows which transpose it used.
        EXPECT_EQ(infer(OpKind::gemm(c.options), c.inputs), c.result)
            << describe(c.inputs) << c.options.transpose_left << c.options.transpose_right;
    }
}

TEST(OpKindRules, View) {
    const std::string count = refuses("view must preserve element count");
    const std::string nonzero = refuses("view dimensions must be nonzero");
    struct Case {
        Shapes inputs;
        TensorShape target;
        std::string result;
    };
    // The element counts must match: [2, 3, 4] holds 24, so [6, 4], [24] and [24, 1] are accepted
    // and [5, 5], 25, is refused. A scalar holds one element, so [1] and [1, 1, 1] interchange
    // with it.
    const Case cases[] = {
        {{{2, 3, 4}}, {6, 4}, yields({6, 4})},
        {{{2, 3, 4}}, {24}, yields({24})},
        {{{2, 3, 4}}, {4, 6}, yields({4, 6})},
        {{{2, 3, 4}}, {24, 1}, yields({24, 1})},
        {{{1}}, {}, yields({})},
        {{{}}, {1, 1, 1}, yields({1, 1, 1})},
        {{{2, 128, 512}}, {16, 128, 64}, yields({16, 128, 64})},
        {{{2, 3, 4}}, {5, 5}, count},
        {{{7}}, {8}, count},
        // The count check comes first, so a zero extent shows only when both counts are 0.
        {{{2, 0}}, {0}, nonzero},
        {{{2, 0}}, {3}, count},
        {{{2, 3}}, {6, 0}, count},
        // Counts compare exactly, in 64 bits and beyond.
        {{{65536, 65536}}, {65536, 256, 256}, yields({65536, 256, 256})},
        {{{max_extent, max_extent}},
         {max_extent, 65535, 65537},
         yields({max_extent, 65535, 65537})},
        {{{max_extent, 641, 6700417}}, {max_extent, max_extent}, count},
        {{{max_extent, max_extent, 2}},
         {2, max_extent, max_extent},
         yields({2, max_extent, max_extent})},
        {{{65536, 65536, 65536, 65536}},
         {256, 256, 256, 256, 256, 256, 256, 256},
         yields({256, 256, 256, 256, 256, 256, 256, 256})},
        {{{max_extent, max_extent, 2}}, {max_extent, max_extent, 3}, count},
        {{{max_extent, max_extent, max_extent}}, {1}, count},
        {{}, {1}, arity},
        {{{1}, {1}}, {1}, arity},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(infer(OpKind::view(ViewOptions{c.target}), c.inputs), c.result)
            << describe(c.inputs) << "as " << to_string(c.target);
    }
}

// Shapes of tens of thousands of extents whose counts exceed 64 bits by far: the comparison stays
// exact, and takes time in proportion to the rank.
TEST(OpKindRules, ViewComparesHugeCountsOfHighRankExactly) {
    // With rank 40000 each count is a product of at least 40000 factors of up to 32 bits, far
    // beyond any fixed-width integer, so a case is accepted only when the products match as whole
    // numbers.
    constexpr std::size_t rank = 40000;
    // 4292870399 = 65519 * 65521, both prime; 4294967291 is prime.
    const auto repeated = [](std::initializer_list<std::uint32_t> extents, std::size_t times) {
        Extents repeated_extents;
        for (std::size_t time = 0; time < times; ++time) {
            for (const std::uint32_t extent : extents) {
                repeated_extents.push_back(extent);
            }
        }
        return TensorShape(std::move(repeated_extents));
    };
    // Changes only the final factor, so the refused cases differ from an accepted one in a single
    // extent out of tens of thousands.
    const auto with_last = [](TensorShape shape, std::uint32_t extent) {
        shape.extents.back() = extent;
        return shape;
    };
    struct Case {
        TensorShape input;
        TensorShape target;
        bool accepted;
    };
    const Case cases[] = {
        {repeated({4292870399}, rank), repeated({65519, 65521}, rank), true},
        {repeated({4292870399}, rank), with_last(repeated({65519, 65521}, rank), 65519), false},
        {repeated({6}, rank), repeated({3, 2}, rank), true},
        {repeated({6}, rank), repeated({3, 2, 1}, rank), true},
        {repeated({6}, rank), with_last(repeated({3, 2}, rank), 4), false},
        {repeated({4294967291}, rank), repeated({4294967291}, rank), true},
        {repeated({4294967291}, rank), with_last(repeated({4294967291}, rank), 4294967279), false},
        {repeated({max_extent}, rank), repeated({3, 5, 17, 257, 65537}, rank), true},
        // Equal below 2^64, unequal beyond.
        {repeated({2}, rank), with_last(repeated({2}, rank), 1u << 31), false},
    };
    for (const Case& c : cases) {
        const auto result =
            OpKind::view(ViewOptions{c.target}).result_shapes(references({c.input}));
        // Only acceptance is compared; the shape text of such ranks would be huge.
        EXPECT_EQ(result.has_value(), c.accepted)
            << "rank " << c.input.rank() << " as rank " << c.target.rank();
    }
}

TEST(OpKindRules, FlashAttention) {
    const AttentionOptions derived_scale{};
    const AttentionOptions causal{.causal = true, .scale = AttentionScale::value(0.01f)};
    const AttentionOptions negative_scale{.scale = AttentionScale::value(-1.0f)};
    const std::string rank = refuses("FlashAttention inputs must have rank at least two");
    const std::string mismatch = refuses("FlashAttention head or sequence dimensions do not match");
    const std::string scale = refuses("attention scale must be finite and positive");
    struct Case {
        Shapes inputs;
        AttentionOptions options;
        std::string result;
    };
    // Query [8, 64], key [16, 64] and value [16, 32] give [8, 32]: the query's rows and the
    // value's width. Leading extents broadcast as batches, so a query batch of 2 gives [2, 8, 32],
    // and key 3 with value 1 gives [3, 8, 32]. The head widths of query and key, and the sequence
    // lengths of key and value, must match.
    const Case cases[] = {
        {{{8, 64}, {16, 64}, {16, 32}}, derived_scale, yields({8, 32})},
        {{{8, 64}, {16, 64}, {16, 32}}, causal, yields({8, 32})},
        {{{2, 8, 64}, {16, 64}, {16, 32}}, derived_scale, yields({2, 8, 32})},
        {{{8, 64}, {3, 16, 64}, {1, 16, 32}}, derived_scale, yields({3, 8, 32})},
        {{{0, 0}, {0, 0}, {0, 0}}, derived_scale, yields({0, 0})},
        {{{1, 8, 64}, {0, 16, 64}, {0, 16, 32}}, derived_scale, yields({0, 8, 32})},
        {{{2, 8, 64}, {3, 16, 64}, {3, 16, 32}}, derived_scale, cannot_broadcast({2}, {3})},
        {{{8, 64}, {4, 16, 64}, {5, 16, 32}}, derived_scale, cannot_broadcast({4}, {5})},
        {{{8, 64}, {16, 32}, {16, 32}}, derived_scale, mismatch},
        {{{8, 64}, {16, 64}, {17, 32}}, derived_scale, mismatch},
        {{{64}, {16, 64}, {16, 32}}, derived_scale, rank},
        {{{8, 64}, {64}, {16, 32}}, derived_scale, rank},
        {{{8, 64}, {16, 64}, {32}}, derived_scale, rank},
        {{{8, 64}, {16, 64}}, derived_scale, arity},
        {{{8, 64}, {16, 64}, {16, 32}, {16, 32}}, derived_scale, arity},
        // The order of checks: arity, rank, extents, scale, then the two broadcasts.
        {{{64}, {16, 32}, {16, 32}}, negative_scale, rank},
        {{{8, 64}, {16, 32}, {16, 32}}, negative_scale, mismatch},
        {{{2, 8, 64}, {3, 16, 64}, {3, 16, 32}}, negative_scale, scale},
        {{{2, 8, 64}, {4, 16, 64}, {5, 16, 32}}, derived_scale, cannot_broadcast({4}, {5})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(infer(OpKind::flash_attention(c.options), c.inputs), c.result)
            << describe(c.inputs);
    }
}

TEST(OpKindRules, Transpose) {
    // Result extent i is the input extent named by permutation[i]: [2, 3, 4] by {1, 2, 0} gives
    // [3, 4, 2].
    const std::string length = refuses("transpose permutation length differs from the input rank");
    const std::string range = refuses("transpose permutation names an axis out of range");
    const std::string twice = refuses("transpose permutation names an axis twice");
    struct Case {
        Shapes inputs;
        Permutation permutation;
        std::string result;
    };
    // An axis equal to the input rank, or as large as max_extent, is out of range, and the range
    // check must not wrap such a value.
    const Case cases[] = {
        {{{2, 3}}, {1, 0}, yields({3, 2})},
        {{{2, 3}}, {0, 1}, yields({2, 3})},
        // Heads out of the model width and back: [batch, sequence, heads, width] and its inverse.
        {{{2, 128, 8, 64}}, {0, 2, 1, 3}, yields({2, 8, 128, 64})},
        {{{2, 3, 4}}, {1, 2, 0}, yields({3, 4, 2})},
        {{{2, 3, 4}}, {2, 0, 1}, yields({4, 2, 3})},
        {{{}}, {}, yields({})},
        {{{0, max_extent}}, {1, 0}, yields({max_extent, 0})},
        {{{2, 3}}, {0}, length},
        {{{2, 3}}, {0, 1, 2}, length},
        {{{}}, {0}, length},
        {{{2, 3}}, {0, 2}, range},
        {{{2, 3}}, {max_extent, 0}, range},
        {{{2, 3}}, {1, 1}, twice},
        {{{2, 3, 4}}, {2, 0, 2}, twice},
        // The order of checks: arity, length, range, then axes named twice.
        {{}, {}, arity},
        {{{2}, {2}}, {0}, arity},
        {{{2, 3, 4}}, {5, 5}, length},
        {{{2, 3, 4}}, {1, 1, 7}, range},
    };
    for (const Case& c : cases) {
        std::string permutation;
        for (const std::uint32_t axis : c.permutation) {
            permutation += std::to_string(axis) + " ";
        }
        // The permutation is printed axis by axis into the failure message.
        EXPECT_EQ(infer(OpKind(OpKind::Transpose{{c.permutation}}), c.inputs), c.result)
            << describe(c.inputs) << "by " << permutation;
    }
}

TEST(OpKindRules, LayerNorm) {
    const std::string axis = refuses("LayerNorm axis is out of range");
    const std::string scale = refuses("LayerNorm scale must have the normalized extents");
    const std::string bias = refuses("LayerNorm bias must have the normalized extents");
    const std::string epsilon = refuses("LayerNorm epsilon must be finite and positive");
    // The default options normalize over the last axis, so scale and bias must be [4] for [2, 3,
    // 4].
    const LayerNormOptions last{};
    const auto at = [](std::int32_t axis) { return LayerNormOptions{.axis = axis}; };
    const auto with_epsilon = [](float epsilon) { return LayerNormOptions{.epsilon = epsilon}; };
    using limits = std::numeric_limits<float>;
    struct Case {
        Shapes inputs;
        LayerNormOptions options;
        std::string result;
    };
    // A negative axis counts from the end: -2 on rank 3 is axis 1, which normalizes [3, 4]. Axes
    // past either end, including the int32 extremes, are refused. A rank-zero input has no axis at
    // all, so even axis 0 is refused. Epsilon must be finite and above zero; the smallest denormal
    // and the largest float both pass.
    const Case cases[] = {
        {{{2, 3, 4}, {4}, {4}}, last, yields({2, 3, 4})},
        {{{2, 3, 4}, {3, 4}, {3, 4}}, at(1), yields({2, 3, 4})},
        {{{2, 3, 4}, {3, 4}, {3, 4}}, at(-2), yields({2, 3, 4})},
        {{{2, 3, 4}, {2, 3, 4}, {2, 3, 4}}, at(0), yields({2, 3, 4})},
        {{{2, 3, 4}, {2, 3, 4}, {2, 3, 4}}, at(-3), yields({2, 3, 4})},
        {{{5}, {5}, {5}}, last, yields({5})},
        {{{2, 0}, {0}, {0}}, last, yields({2, 0})},
        {{{2, 3, 4}, {4}, {4}}, with_epsilon(limits::denorm_min()), yields({2, 3, 4})},
        {{{2, 3, 4}, {4}, {4}}, with_epsilon(limits::max()), yields({2, 3, 4})},
        {{{2, 3, 4}, {4}, {4}}, at(3), axis},
        {{{2, 3, 4}, {4}, {4}}, at(-4), axis},
        {{{2, 3, 4}, {4}, {4}}, at(std::numeric_limits<std::int32_t>::max()), axis},
        {{{2, 3, 4}, {4}, {4}}, at(std::numeric_limits<std::int32_t>::min()), axis},
        {{{}, {}, {}}, last, axis},
        {{{}, {}, {}}, at(0), axis},
        // Exactly the normalized extents: no broadcasting, no extra axes of 1.
        {{{2, 3, 4}, {3}, {4}}, last, scale},
        {{{2, 3, 4}, {1, 4}, {4}}, last, scale},
        {{{2, 3, 4}, {}, {4}}, last, scale},
        {{{2, 3, 4}, {3, 4}, {4}}, at(-2), bias},
        {{{2, 3, 4}, {4}, {1}}, last, bias},
        {{{2, 3, 4}, {4}, {4}}, with_epsilon(0.0f), epsilon},
        {{{2, 3, 4}, {4}, {4}}, with_epsilon(-0.0f), epsilon},
        {{{2, 3, 4}, {4}, {4}}, with_epsilon(-1e-5f), epsilon},
        {{{2, 3, 4}, {4}, {4}}, with_epsilon(limits::infinity()), epsilon},
        {{{2, 3, 4}, {4}, {4}}, with_epsilon(limits::quiet_NaN()), epsilon},
        // The order of checks: arity, epsilon, axis, scale, then bias.
        {{{2, 3, 4}, {4}}, with_epsilon(0.0f), arity},
        {{{2, 3, 4}, {4}, {4}, {4}}, last, arity},
        {{{}, {4}, {4}}, with_epsilon(0.0f), epsilon},
        {{{2, 3, 4}, {7}, {7}}, at(3), axis},
        {{{2, 3, 4}, {7}, {7}}, last, scale},
    };
    for (const Case& c : cases) {
        // The axis and epsilon are printed so a failing case names its options.
        EXPECT_EQ(infer(OpKind(OpKind::LayerNorm{c.options}), c.inputs), c.result)
            << describe(c.inputs) << "axis " << c.options.axis << " epsilon " << c.options.epsilon;
    }
}

#if defined(__SSE__)
// Sets denormals-are-zero and flush-to-zero for one scope, as a calling program may.
class DenormalsAreZero {
  public:
    // Saves the SSE control and status register and sets the two bits on top of it; the destructor
    // writes the saved value back, so the mode cannot outlast the scope and affect later tests.
    DenormalsAreZero() : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | denormals_are_zero | flush_to_zero);
    }
    // Copying is refused so the saved mode is restored exactly once.
    DenormalsAreZero(const DenormalsAreZero&) = delete;
    DenormalsAreZero& operator=(const DenormalsAreZero&) = delete;
    ~DenormalsAreZero() { _mm_setcsr(saved_); }

  private:
    // The masks of the two named MXCSR control bits.
    static constexpr unsigned denormals_are_zero = 0x0040;
    static constexpr unsigned flush_to_zero = 0x8000;
    unsigned saved_;
};
#endif

TEST(OpKindRules, FlashAttentionAcceptsOnlyFiniteAndPositiveExplicitScales) {
    const Shapes inputs{{8, 64}, {16, 64}, {16, 32}};
    using limits = std::numeric_limits<float>;
    struct Case {
        float scale;
        bool accepted;
    };
    // Denormal scales are expected to pass, and every negative, zero, infinite or NaN scale to
    // fail, with the same verdicts in both floating-point modes.
    const Case cases[] = {
        {0.125f, true},
        {limits::denorm_min(), true},
        {std::bit_cast<float>(0x007f'ffffu), true},
        {limits::min(), true},
        {limits::max(), true},
        {0.0f, false},
        {-0.0f, false},
        {-1.0f, false},
        {-limits::denorm_min(), false},
        {limits::infinity(), false},
        {-limits::infinity(), false},
        {limits::quiet_NaN(), false},
        {std::bit_cast<float>(0xffc0'0001u), false},
    };
    // Runs the whole table; `mode` is appended to the failure message so a failure shows which
    // pass it came from.
    const auto check_every_case = [&](const char* mode) {
        for (const Case& c : cases) {
            const AttentionOptions options{.scale = AttentionScale::value(c.scale)};
            EXPECT_EQ(infer(OpKind::flash_attention(options), inputs),
                      c.accepted ? yields({8, 32})
                                 : refuses("attention scale must be finite and positive"))
                << std::bit_cast<std::uint32_t>(c.scale) << mode;
        }
    };
    // The first pass runs under whatever mode the test process has by default.
    check_every_case("");
#if defined(__SSE__)
    // The caller's floating-point mode changes nothing.
    const DenormalsAreZero mode;
    check_every_case(" with denormals read as zero");
#endif
}

TEST(AttentionScale, KeepsAnExplicitValueBitForBit) {
    // A default scale, or the derived one, carries no explicit value.
    EXPECT_FALSE(AttentionScale().as_value().has_value());
    EXPECT_FALSE(AttentionScale(AttentionScale::InverseSqrtQueryWidth{}).as_value().has_value());
    using limits = std::numeric_limits<float>;
    // value() stores any float, including zero, negatives, infinities and NaNs with payloads,
    // since validity is left to the rule's own check.
    const float values[] = {0.125f,
                            0.0f,
                            -0.0f,
                            -1.0f,
                            limits::infinity(),
                            -limits::infinity(),
                            limits::denorm_min(),
                            std::bit_cast<float>(std::uint32_t{0x7fc00001}),
                            std::bit_cast<float>(std::uint32_t{0xff800123})};
    for (const float value : values) {
        const std::optional<float> kept = AttentionScale::value(value).as_value();
        ASSERT_TRUE(kept.has_value());
        // Bits are compared because floating-point equality would make 0.0 equal -0.0 and a NaN
        // unequal to itself.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*kept), std::bit_cast<std::uint32_t>(value));
    }
}

}  // namespace
}  // namespace zel_codegen::graph::op
