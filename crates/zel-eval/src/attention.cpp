/*
 * Computes attention per batch index, softmax(scale·Q·Kᵀ)·V with optional causal masking, without
 * ever holding a full score matrix. flash_attention checks that the widths fit the matrix library,
 * takes one scratch buffer from the meter, and walks the broadcast batch indices in tiles of query
 * rows. For each tile, attend_rows goes through the visible keys one key tile at a time. It keeps
 * a running maximum and sum per row and rescales the output already accumulated whenever the
 * maximum grows; a final division by the sum completes the softmax.
 */
#include "attention.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "blas.hpp"
#include "broadcast_strides.hpp"
#include "strided_walk.hpp"
#include "vector_math.hpp"

namespace zel_codegen::eval {

namespace {

// Every axis except the last two, which hold the rows and the width; the shape must have rank 2 or
// more.
std::span<const std::uint32_t> batch_axes(const graph::TensorShape& shape) {
    return {shape.extents.data(), shape.rank() - 2};
}

// back 1 is the last extent (the width), back 2 the one before it (the rows).
std::uint64_t extent_from_back(const graph::TensorShape& shape, std::size_t back) {
    return shape.extents[shape.rank() - back];
}

// The shapes of one attention problem and its scratch, shared by its batch indices.
struct Problem {
    // Query rows per batch index.
    std::uint64_t query_rows;
    std::uint64_t key_rows;
    std::uint64_t width;
    std::uint64_t value_width;
    float scale;
    // The scratch is shared by every tile and batch index, which run one after another.
    bool causal;
    // query_tile x key_tile scores, then one running maximum and sum per query row of a tile.
    float* scores;
    float* maximum;
    float* sum;
};

// A count of rows or keys within one tile, as the matrix library's integer.
blasint tile_extent(std::uint64_t extent) {
    // Tile counts never exceed the tile constants, so the cast keeps their value.
    return static_cast<blasint>(extent);
}

// Attention of the query rows [first, first + count) of one batch index; `out` points at the
// first of them. The widths fit the matrix library's integers.
void attend_rows(const Problem& problem, std::uint64_t first, std::uint64_t count,
                 const float* query, const float* key, const float* value, float* out) {
    const blasint rows = tile_extent(count);
    const blasint ld_scores = tile_extent(attention_key_tile);
    const auto width = static_cast<blasint>(problem.width);
    const auto value_width = static_cast<blasint>(problem.value_width);
    // The output starts at zero because the product with the values below adds into it with beta 1
    // across key tiles.
    std::fill_n(out, count * problem.value_width, 0.0f);
    // Starting at −infinity makes the first rescale exp(−inf − m) equal 0, so no earlier tile
    // weighs anything.
    std::fill_n(problem.maximum, count, -std::numeric_limits<float>::infinity());
    std::fill_n(problem.sum, count, 0.0f);

    // Top-left aligned causality: row i sees key j when j <= i, so the keys past the last row of
    // the tile are masked for every row.
    const std::uint64_t visible_keys =
        problem.causal ? std::min(problem.key_rows, first + count) : problem.key_rows;
    for (std::uint64_t key_first = 0; key_first < visible_keys; key_first += attention_key_tile) {
        const std::uint64_t keys = std::min(attention_key_tile, visible_keys - key_first);
        const blasint tile_keys = tile_extent(keys);
        // With width 0, every dot product is empty, so every score is 0; the product is skipped
        // instead of being called with an inner extent of 0.
        if (problem.width == 0) {
            for (std::uint64_t row = 0; row < count; ++row) {
                std::fill_n(problem.scores + row * attention_key_tile, keys, 0.0f);
            }
        } else {
            // scores = scale · Q_tile · K_tileᵀ, rows by keys, written at the scores' leading
            // dimension.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, tile_keys, width,
                        problem.scale, query, width, key + key_first * problem.width, width, 0.0f,
                        problem.scores, ld_scores);
        }
        for (std::uint64_t row = 0; row < count; ++row) {
            float* scores = problem.scores + row * attention_key_tile;
            const std::uint64_t query_index = first + row;
            // Example: key_first 128, query_index 130, keys 64 gives seen = 3, so keys 128 to 130
            // are visible. A row before key_first sees none of the tile.
            const std::uint64_t seen =
                !problem.causal ? keys
                : query_index < key_first
                    ? 0
                    : std::min<std::uint64_t>(keys, query_index - key_first + 1);
            // Masked keys weigh nothing in this tile's product with the values.
            std::fill(scores + seen, scores + keys, 0.0f);
            if (seen == 0) {
                continue;
            }
            const float old_maximum = problem.maximum[row];
            // The maximum over the visible scores only; the masked tail has been set to 0 and must
            // not raise it.
            const float new_maximum = std::max(old_maximum, vector_math::maximum(scores, seen));
            const float sum = vector_math::exp_shifted_sum(scores, seen, new_maximum);
            // What the rows accumulated so far weigh against the new maximum: 0 for the first
            // keys a row sees.
            const float rescale = std::exp(old_maximum - new_maximum);
            problem.maximum[row] = new_maximum;
            problem.sum[row] = problem.sum[row] * rescale + sum;
            // An unchanged maximum gives exactly 1, so the multiply is skipped.
            if (rescale != 1.0f) {
                float* accumulated = out + row * problem.value_width;
                std::transform(accumulated, accumulated + problem.value_width, accumulated,
                               [rescale](float element) { return element * rescale; });
            }
        }
        // out += scores · V_tile. Rows whose scores were zeroed or skipped add nothing.
        if (problem.value_width > 0) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, value_width, tile_keys,
                        1.0f, problem.scores, ld_scores, value + key_first * problem.value_width,
                        value_width, 1.0f, out, value_width);
        }
    }
    // A row that saw no key keeps its zeros.
    for (std::uint64_t row = 0; row < count; ++row) {
        // The sum is positive only for a row that saw at least one key; dividing by it completes
        // the softmax.
        if (problem.sum[row] > 0.0f) {
            const float inverse = 1.0f / problem.sum[row];
            float* result = out + row * problem.value_width;
            std::transform(result, result + problem.value_width, result,
                           [inverse](float element) { return element * inverse; });
        }
    }
}

}  // namespace

Expected<void, EvalError> flash_attention(const Tensor& query, const Tensor& key,
                                          const Tensor& value,
                                          const graph::AttentionOptions& options,
                                          const graph::TensorShape& result, float* out,
                                          const std::shared_ptr<MemoryMeter>& meter) {
    const std::span<const std::uint32_t> batch = batch_axes(result);
    const std::uint64_t query_rows = extent_from_back(query.shape(), 2);
    const std::uint64_t key_rows = extent_from_back(key.shape(), 2);
    const std::uint64_t width = extent_from_back(query.shape(), 1);
    const std::uint64_t value_width = extent_from_back(value.shape(), 1);
    const std::uint64_t batch_count = index_count(batch);
    // No output elements exist, so there is nothing to write. key_rows of 0 is not caught here:
    // attend_rows then sees no keys and leaves zeros.
    if (batch_count == 0 || query_rows == 0 || value_width == 0) {
        return {};
    }
    // The widths are passed to the matrix library as its integer type, so an extent too large for
    // that type is refused before any work.
    if (auto fits = blas_extents({width, value_width}); !fits) {
        return unexpected(std::move(fits).error());
    }
    const std::uint64_t tile_rows = std::min(attention_query_tile, query_rows);
    // Per query row: one row of attention_key_tile scores plus one maximum and one sum. This is
    // allocated once and reused for every tile and batch index.
    auto scratch = allocate_elements(tile_rows * (attention_key_tile + 2), meter);
    if (!scratch) {
        return unexpected(std::move(scratch).error());
    }
    const Problem problem{
        query_rows,
        key_rows,
        width,
        value_width,
        options.scale.as_value().value_or(
            width == 0 ? 1.0f : static_cast<float>(1.0 / std::sqrt(static_cast<double>(width)))),
        options.causal,
        scratch->get(),
        scratch->get() + tile_rows * attention_key_tile,
        scratch->get() + tile_rows * (attention_key_tile + 1),
    };
    // Offsets are counted in whole matrices of the operand, which is why they are multiplied by
    // rows·width below. A stride of 0 reuses one operand's matrix across broadcast batch indices.
    StridedWalk<3> operands(batch, {broadcast_strides(batch, batch_axes(query.shape())),
                                    broadcast_strides(batch, batch_axes(key.shape())),
                                    broadcast_strides(batch, batch_axes(value.shape()))});
    for (std::uint64_t index = 0; index < batch_count; ++index, operands.next()) {
        const float* q = query.values().data() + operands.offset(0) * query_rows * width;
        const float* k = key.values().data() + operands.offset(1) * key_rows * width;
        const float* v = value.values().data() + operands.offset(2) * key_rows * value_width;
        // The result is dense, so batch index i starts at i·query_rows·value_width.
        float* o = out + index * query_rows * value_width;
        // Query rows go in tiles of tile_rows, the last tile possibly shorter.
        for (std::uint64_t first = 0; first < query_rows; first += tile_rows) {
            const std::uint64_t count = std::min(tile_rows, query_rows - first);
            attend_rows(problem, first, count, q + first * width, k, v, o + first * value_width);
        }
    }
    return {};
}

}  // namespace zel_codegen::eval
