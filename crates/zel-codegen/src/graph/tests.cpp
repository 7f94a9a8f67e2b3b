// The graph layer's randomized property checks: each case draws small random shapes from its own
// fixed seed, builds a fresh graph per iteration and compares the shapes the graph infers with
// shapes it computes itself. The first check that does not hold stops the case.

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/draws.hpp"
#include "tests/random.hpp"
#include "zel_codegen/graph.hpp"
#include "zel_harness/check.hpp"
#include "zel_harness/declared_cases.hpp"

namespace zel_codegen::graph::tests {
namespace {

// Iterations per case. Each case seeds its own generator with a constant, so every run draws the
// same shapes.
constexpr int iterations = 256;

// The outcome of a request, asked the way the rejection check reads.
struct Outcome {
    // Holds either the new value's identifier or the graph's refusal. is_err is true only for the
    // refusal.
    Expected<ValueId, GraphError> value;
    bool is_err() const { return !value.has_value(); }
};

// Appends the matrix axes after the batch axes. For example, front {3, 1} with back {5, 7} gives
// {3, 1, 5, 7}. front is taken by value so callers can move a vector in.
std::vector<std::uint32_t> joined(std::vector<std::uint32_t> front,
                                  std::initializer_list<std::uint32_t> back) {
    front.insert(front.end(), back);
    return front;
}

}  // namespace

ZEL_CASE(graph::tests, randomized_attention_preserves_query_and_value_axes) {
    Random random(0x6174746e);
    for (int case_index = 0; case_index < iterations; ++case_index) {
        BatchTriple batch = broadcast_batch(random);
        const std::uint32_t query_rows = dimension(random);
        const std::uint32_t key_rows = dimension(random);
        const std::uint32_t key_columns = dimension(random);
        const std::uint32_t value_columns = dimension(random);
        const auto query_shape = joined(batch.left, {query_rows, key_columns});
        const auto key_shape = joined(batch.right, {key_rows, key_columns});
        // batch.right is moved only after key_shape has copied it, since key and value need the
        // same batch axes.
        const auto value_shape = joined(std::move(batch.right), {key_rows, value_columns});
        const std::optional<TensorShape> expected(
            joined(std::move(batch.output), {query_rows, value_columns}));

        ComputeGraph graph;
        const ValueId query = ZEL_REQUIRE_OK(graph.host_input("q", query_shape));
        const ValueId key = ZEL_REQUIRE_OK(graph.host_input("k", key_shape));
        const ValueId value = ZEL_REQUIRE_OK(graph.host_input("v", value_shape));
        AttentionOptions options;
        // Causal masking and an explicit scale are drawn at random to show that neither changes
        // the result shape.
        options.causal = random.boolean();
        if (!random.boolean()) {
            // Adding 0.01 keeps the scale above zero, because unit_float can return 0 and the
            // attention rule refuses a scale of 0.
            options.scale = AttentionScale::value(random.unit_float() + 0.01f);
        }
        const ValueId output =
            ZEL_REQUIRE_OK(graph.flash_attention_with_options(query, key, value, options));

        // Comparing against an optional turns an unknown output into a mismatch. The case index in
        // the message identifies which draw failed.
        ZEL_CHECK_EQ(graph.value_shape(output), expected, "random case ", case_index);
    }
}

ZEL_CASE(graph::tests, randomized_batched_gemm_preserves_matrix_axes_and_broadcasts_batch) {
    Random random(0x6a656d6d);
    for (int case_index = 0; case_index < iterations; ++case_index) {
        auto [left_shape, right_shape, expected] = broadcast_batch(random);
        const std::uint32_t rows = dimension(random);
        const std::uint32_t inner = dimension(random);
        const std::uint32_t columns = dimension(random);
        GemmOptions options;
        options.transpose_left = random.boolean();
        options.transpose_right = random.boolean();
        // A transposed operand stores its matrix axes swapped, so the result is [rows, columns]
        // whatever the flags. For example, rows 3, inner 5, columns 2 with both flags give left
        // [..., 5, 3], right [..., 2, 5] and result [..., 3, 2].
        left_shape = options.transpose_left ? joined(std::move(left_shape), {inner, rows})
                                            : joined(std::move(left_shape), {rows, inner});
        right_shape = options.transpose_right ? joined(std::move(right_shape), {columns, inner})
                                              : joined(std::move(right_shape), {inner, columns});
        const std::optional<TensorShape> expected_shape(
            joined(std::move(expected), {rows, columns}));

        ComputeGraph graph;
        const ValueId left = ZEL_REQUIRE_OK(graph.host_input("left", left_shape));
        // The right operand is a parameter rather than a host input, so both input kinds feed the
        // GEMM.
        const ValueId right = ZEL_REQUIRE_OK(graph.parameter("right", right_shape));
        const ValueId output = ZEL_REQUIRE_OK(graph.gemm_with_options(left, right, options));

        ZEL_CHECK_EQ(graph.value_shape(output), expected_shape, "random case ", case_index);
    }
}

ZEL_CASE(graph::tests, randomized_views_preserve_element_count) {
    Random random(0x73706c69745f6864);
    for (int iteration = 0; iteration < iterations; ++iteration) {
        const std::uint32_t batch = random.u32_inclusive(1, 8);
        const std::uint32_t rows = random.u32_inclusive(1, 256);
        const std::uint32_t heads = random.u32_inclusive(1, 32);
        const std::uint32_t head_width = random.u32_inclusive(1, 128);
        // Splits the last axis heads*head_width and folds heads into the batch. For example, batch
        // 2, rows 4, heads 3, head_width 5 turn [2, 4, 15] into [6, 4, 5], 120 elements either
        // way. The products stay at most 256 and 4096.
        const TensorShape folded{batch * heads, rows, head_width};

        ComputeGraph graph;
        const ValueId input =
            ZEL_REQUIRE_OK(graph.host_input("projection", {batch, rows, heads * head_width}));
        const ValueId output = ZEL_REQUIRE_OK(graph.view(input, folded));
        const TensorShape& output_shape = ZEL_REQUIRE_SOME(graph.value_shape(output));

        ZEL_CHECK_EQ(output_shape, folded);
        const TensorShape& input_shape = ZEL_REQUIRE_SOME(graph.value_shape(input));
        // Checks the element counts directly, not only through equality with the target shape.
        ZEL_CHECK_EQ(output_shape.elements(), input_shape.elements());
    }
}

ZEL_CASE(graph::tests, randomized_views_reject_element_count_changes) {
    Random random(0x76696577);
    for (int iteration = 0; iteration < iterations; ++iteration) {
        const std::uint32_t elements = random.u32_inclusive(2, 4096);

        ComputeGraph graph;
        const ValueId input = ZEL_REQUIRE_OK(graph.host_input("input", {elements}));
        const std::uint32_t increment = random.u32_inclusive(1, 16);
        // The increment of 1 to 16 always makes the target count larger than the input's, so every
        // view here must be refused.
        const Outcome result{graph.view(input, {elements + increment})};

        ZEL_CHECK(result.is_err());
    }
}

}  // namespace zel_codegen::graph::tests
