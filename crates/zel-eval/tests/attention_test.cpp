/*
 * Checks the evaluator's attention node in two ways. Small cases with hand-worked results come
 * first. Then random inputs sized around the query and key tiles are compared with a plain
 * double-precision reference. Each graph has host inputs q, k and v feeding one attention node,
 * the only output. A last test checks that the reported peak bytes do not change with the number
 * of keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "attention.hpp"
#include "eval_test_support.hpp"

namespace zel_eval_tests {
namespace {

using namespace zel_codegen::graph;
using zel_codegen::eval::Evaluation;

// The inputs are declared as q, k, v, the order in which run's tensors must follow; failures here
// are recorded without stopping the test.
ComputeGraph attention_graph(const TensorShape& query, const TensorShape& key,
                             const TensorShape& value, AttentionOptions options) {
    ComputeGraph graph;
    const ValueId q = *graph.host_input("q", query);
    const ValueId k = *graph.host_input("k", key);
    const ValueId v = *graph.host_input("v", value);
    const auto attended = graph.flash_attention_with_options(q, k, v, options);
    EXPECT_TRUE(attended.has_value()) << attended.error();
    EXPECT_TRUE(graph.mark_output(*attended).has_value());
    return graph;
}

struct AttentionCase {
    std::string name;
    TensorShape query_shape;
    std::vector<float> query;
    TensorShape key_shape;
    std::vector<float> key;
    TensorShape value_shape;
    std::vector<float> value;
    AttentionOptions options;
    std::vector<float> result;
};

// A float e, so expected results such as 4 + 4e/(1 + e) are float expressions.
const float e = std::exp(1.0f);

// Fields in AttentionCase order. In large_scores, row 0's maximum is key 0 at 1e4, and key 2 at
// 9999 weighs e^-1 of it with value 0, giving 1/(1 + e^-1) = e/(1 + e). Row 1's maximum is key 1,
// whose value is 100.
const AttentionCase attention_cases[] = {
    // Equal scores weigh the values equally.
    {"equal_scores", {1, 1}, {0}, {2, 1}, {1, 2}, {2, 1}, {1, 3}, {}, {2}},
    // Width 1: the scale is 1, scores 0 and 1.
    {"default_scale", {1, 1}, {1}, {2, 1}, {0, 1}, {2, 1}, {4, 8}, {}, {4 + 4 * e / (1 + e)}},
    // Width 4: the scale is 1/2, so the scores 0 and 4 become 0 and 2.
    {"default_scale_of_width_4",
     {1, 4},
     {1, 1, 1, 1},
     {2, 4},
     {0, 0, 0, 0, 1, 1, 1, 1},
     {2, 1},
     {0, 1},
     {},
     {e * e / (1 + e * e)}},
    // An explicit ln 3 makes the scores 0 and ln 3: weights 1/4 and 3/4.
    {"explicit_scale",
     {1, 1},
     {1},
     {2, 1},
     {0, 1},
     {2, 1},
     {4, 8},
     {.scale = AttentionScale::value(std::log(3.0f))},
     {7}},
    {"not_causal", {2, 1}, {0, 0}, {2, 1}, {0, 0}, {2, 1}, {1, 3}, {}, {2, 2}},
    // Row 0 sees key 0 alone, row 1 both keys.
    {"causal", {2, 1}, {0, 0}, {2, 1}, {0, 0}, {2, 1}, {1, 3}, {.causal = true}, {1, 2}},
    // Aligned at the top left: more keys than rows leaves the later keys unseen.
    {"causal_more_keys", {1, 1}, {0}, {3, 1}, {0, 0, 0}, {3, 1}, {1, 3, 5}, {.causal = true}, {1}},
    {"causal_more_rows", {3, 1}, {0, 0, 0}, {1, 1}, {0}, {1, 1}, {4}, {.causal = true}, {4, 4, 4}},
    // No keys: every row sees none and is all zeros.
    {"no_keys", {2, 1}, {1, 2}, {0, 1}, {}, {0, 2}, {}, {}, {0, 0, 0, 0}},
    // No width: every score is 0, whatever the scale.
    {"no_width", {1, 0}, {}, {2, 0}, {}, {2, 1}, {1, 3}, {}, {2}},
    // One query for a batch of two value sets.
    {"broadcast_batch", {1, 1, 1}, {0}, {2, 1}, {0, 0}, {2, 2, 1}, {1, 3, 5, 7}, {}, {2, 6}},
    // Scores of +-1e4 neither overflow nor lose the keys next to the maximum.
    {"large_scores",
     {2, 1},
     {1, -1},
     {3, 1},
     {1e4f, -1e4f, 9999},
     {3, 1},
     {1, 100, 0},
     {.scale = AttentionScale::value(1.0f)},
     {e / (1 + e), 100}},
};

// Failures name the case, not its bytes.
void PrintTo(const AttentionCase& c, std::ostream* out) {
    *out << c.name;
}

class AttentionCases : public testing::TestWithParam<AttentionCase> {};

TEST_P(AttentionCases, ComputesTheHandWorkedAttention) {
    const AttentionCase& c = GetParam();
    const ComputeGraph graph =
        attention_graph(c.query_shape, c.key_shape, c.value_shape, c.options);
    const std::vector<Tensor> outputs =
        run(graph, {tensor(c.query_shape, c.query), tensor(c.key_shape, c.key),
                    tensor(c.value_shape, c.value)});
    ASSERT_EQ(outputs.size(), 1u);
    expect_near_all(outputs[0].values(), c.result, 1e-6, 1e-7);
}

// Each test is named by its case's name, which must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Evaluate, AttentionCases, testing::ValuesIn(attention_cases),
                         [](const auto& info) { return info.param.name; });

// Attention the plain way, in double: the whole score matrix of each batch index, its row maxima,
// the exponentials and their sums, then the weighted values.
std::vector<float> three_pass_attention(const Tensor& query, const Tensor& key, const Tensor& value,
                                        const AttentionOptions& options) {
    // Reads query as [batches, rows, width], key as [batches, keys, width] and value as [batches,
    // keys, value_width], pairing each batch index with the same one of key and value: no
    // broadcasting here.
    const auto& q = query.shape().extents;
    const std::uint32_t batches = q[0], rows = q[1], width = q[2];
    const std::uint32_t keys = key.shape().extents[1];
    const std::uint32_t value_width = value.shape().extents[2];
    const bool causal = options.causal;
    const std::optional<float> explicit_scale = options.scale.as_value();
    const double scale =
        explicit_scale ? *explicit_scale : 1.0 / std::sqrt(static_cast<double>(width));
    std::vector<float> out;
    for (std::uint32_t b = 0; b < batches; ++b) {
        for (std::uint32_t i = 0; i < rows; ++i) {
            // Keys a causal row may not see keep -infinity, so exp(score - maximum) gives them
            // weight 0 in both the sum and the weighted values.
            std::vector<double> scores(keys, -std::numeric_limits<double>::infinity());
            double maximum = -std::numeric_limits<double>::infinity();
            // Causal alignment is top-left: row i sees keys 0 through i, so a row past the last
            // key sees every key.
            for (std::uint32_t j = 0; j < keys && (!causal || j <= i); ++j) {
                double dot = 0;
                for (std::uint32_t d = 0; d < width; ++d) {
                    dot += double{query.values()[(b * rows + i) * width + d]} *
                           key.values()[(b * keys + j) * width + d];
                }
                scores[j] = dot * scale;
                maximum = std::max(maximum, scores[j]);
            }
            double sum = 0;
            for (double& score : scores) {
                // Subtracting the row maximum keeps every exponential at most 1 and the largest at
                // exactly 1, so nothing overflows and the sum is at least 1 when any key is seen.
                score = std::exp(score - maximum);
                sum += score;
            }
            for (std::uint32_t d = 0; d < value_width; ++d) {
                double weighted = 0;
                for (std::uint32_t j = 0; j < keys; ++j) {
                    weighted += scores[j] * value.values()[(b * keys + j) * value_width + d];
                }
                // Normalizes by the sum once per output element; the double result is rounded to
                // float only here.
                out.push_back(static_cast<float>(weighted / sum));
            }
        }
    }
    return out;
}

// Compares the tiled evaluation with three_pass_attention at each size, with and without the
// causal mask. This covers tiles split at row and key boundaries, partial last tiles and a single
// partial tile.
TEST(EvaluateAttention, MatchesThreePassSoftmaxWhereTilesSplit) {
    using zel_codegen::eval::attention_key_tile;
    using zel_codegen::eval::attention_query_tile;
    struct Sizes {
        std::uint64_t batches, rows, keys, width, value_width;
        std::optional<float> scale;
    };
    const Sizes sizes[] = {
        // One row and one key past a tile.
        {2, attention_query_tile + 1, attention_key_tile + 1, 8, 5, {}},
        // Several tiles, the last ones partial, with a scale of its own.
        {1, 2 * attention_query_tile + 44, 2 * attention_key_tile + 88, 24, 20, 0.3f},
        // Less than one tile.
        {3, 17, 40, 3, 7, {}},
    };
    // Incremented per tensor, so no two inputs share a seed.
    std::uint64_t seed = 10;
    for (const Sizes& s : sizes) {
        for (const bool causal : {false, true}) {
            const AttentionOptions options{
                .causal = causal,
                .scale = s.scale ? AttentionScale::value(*s.scale) : AttentionScale{}};
            const TensorShape query_shape(std::vector{s.batches, s.rows, s.width});
            const TensorShape key_shape(std::vector{s.batches, s.keys, s.width});
            const TensorShape value_shape(std::vector{s.batches, s.keys, s.value_width});
            const Tensor query = random_tensor(query_shape, seed++);
            const Tensor key = random_tensor(key_shape, seed++);
            const Tensor value = random_tensor(value_shape, seed++);
            const std::vector<Tensor> outputs = run(
                attention_graph(query_shape, key_shape, value_shape, options), {query, key, value});
            ASSERT_EQ(outputs.size(), 1u);
            expect_near_all(outputs[0].values(), three_pass_attention(query, key, value, options),
                            1e-5, 1e-6);
        }
    }
}

// Runs the same attention with 512 and then 4096 keys, value shaped as key, and requires equal
// peak_bytes: whatever it counts must not grow with the keys.
TEST(EvaluateAttention, HoldsScratchIndependentOfTheNumberOfKeys) {
    std::optional<std::uint64_t> peak;
    for (const std::uint32_t keys : {512u, 4096u}) {
        const TensorShape query_shape{2, 200, 16};
        const TensorShape key_shape{2, keys, 16};
        const std::vector<Tensor> inputs = {random_tensor(query_shape, 1),
                                            random_tensor(key_shape, 2),
                                            random_tensor(key_shape, 3)};
        const auto evaluation =
            zel_codegen::eval::evaluate(attention_graph(query_shape, key_shape, key_shape, {}),
                                        std::span<const Tensor>(inputs));
        ASSERT_TRUE(evaluation.has_value()) << evaluation.error();
        // The first size only records its peak; the later one must match it exactly.
        if (peak) {
            EXPECT_EQ(evaluation->peak_bytes, *peak);
        }
        peak = evaluation->peak_bytes;
    }
}

}  // namespace
}  // namespace zel_eval_tests
