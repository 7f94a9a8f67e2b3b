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

std::span<const std::uint32_t> batch_axes(const graph::TensorShape& shape) {
    return {shape.extents.data(), shape.rank() - 2};
}

std::uint64_t extent_from_back(const graph::TensorShape& shape, std::size_t back) {
    return shape.extents[shape.rank() - back];
}

// The shapes of one attention problem, shared by its batch indices.
struct Problem {
    std::uint64_t query_rows;
    std::uint64_t key_rows;
    std::uint64_t width;
    std::uint64_t value_width;
    float scale;
    bool causal;
};

// The scratch of one thread: query_tile x key_tile scores, then one running maximum and sum per
// query row of a tile.
struct Scratch {
    float* scores;
    float* maximum;
    float* sum;

    static constexpr std::uint64_t elements(std::uint64_t tile_rows) {
        return tile_rows * (attention_key_tile + 2);
    }
    static Scratch at(float* base, std::uint64_t tile_rows) {
        return {base, base + tile_rows * attention_key_tile,
                base + tile_rows * (attention_key_tile + 1)};
    }
};

// A count of rows or keys within one tile, as the matrix library's integer.
blasint tile_extent(std::uint64_t extent) {
    return static_cast<blasint>(extent);
}

// Attention of the query rows [first, first + count) of one batch index; `out` points at the
// first of them. The widths fit the matrix library's integers, and the value width is not 0.
void attend_rows(const Problem& problem, const Scratch& scratch, std::uint64_t first,
                 std::uint64_t count, const float* query, const float* key, const float* value,
                 float* out) {
    const blasint rows = tile_extent(count);
    const blasint ld_scores = tile_extent(attention_key_tile);
    const auto width = static_cast<blasint>(problem.width);
    const auto value_width = static_cast<blasint>(problem.value_width);
    // Top-left aligned causality: row i sees key j when j <= i, so the keys past the last row of
    // the tile are masked for every row. Every row sees the first key, when there is one.
    const std::uint64_t visible_keys =
        problem.causal ? std::min(problem.key_rows, first + count) : problem.key_rows;
    if (visible_keys == 0) {
        std::fill_n(out, count * problem.value_width, 0.0f);
        return;
    }
    std::fill_n(scratch.maximum, count, -std::numeric_limits<float>::infinity());
    std::fill_n(scratch.sum, count, 0.0f);
    for (std::uint64_t key_first = 0; key_first < visible_keys; key_first += attention_key_tile) {
        const std::uint64_t keys = std::min(attention_key_tile, visible_keys - key_first);
        const blasint tile_keys = tile_extent(keys);
        if (problem.width == 0) {
            for (std::uint64_t row = 0; row < count; ++row) {
                std::fill_n(scratch.scores + row * attention_key_tile, keys, 0.0f);
            }
        } else {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, tile_keys, width,
                        problem.scale, query, width, key + key_first * problem.width, width, 0.0f,
                        scratch.scores, ld_scores);
        }
        for (std::uint64_t row = 0; row < count; ++row) {
            float* scores = scratch.scores + row * attention_key_tile;
            const std::uint64_t query_index = first + row;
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
            const float old_maximum = scratch.maximum[row];
            const float new_maximum = std::max(old_maximum, vector_math::maximum(scores, seen));
            const float sum = vector_math::exp_shifted_sum(scores, seen, new_maximum);
            scratch.maximum[row] = new_maximum;
            if (key_first == 0) {
                scratch.sum[row] = sum;
                continue;
            }
            // What the row accumulated so far weighs against the new maximum.
            const float rescale = std::exp(old_maximum - new_maximum);
            scratch.sum[row] = scratch.sum[row] * rescale + sum;
            if (rescale != 1.0f) {
                float* accumulated = out + row * problem.value_width;
                std::transform(accumulated, accumulated + problem.value_width, accumulated,
                               [rescale](float element) { return element * rescale; });
            }
        }
        // The first tile's product is the rows' first sum; the others add to it.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, value_width, tile_keys, 1.0f,
                    scratch.scores, ld_scores, value + key_first * problem.value_width,
                    value_width, key_first == 0 ? 0.0f : 1.0f, out, value_width);
    }
    for (std::uint64_t row = 0; row < count; ++row) {
        const float inverse = 1.0f / scratch.sum[row];
        float* result = out + row * problem.value_width;
        std::transform(result, result + problem.value_width, result,
                       [inverse](float element) { return element * inverse; });
    }
}

}  // namespace

Expected<void, EvalError> flash_attention(const Tensor& query, const Tensor& key,
                                          const Tensor& value,
                                          const graph::AttentionOptions& options,
                                          const graph::TensorShape& result, float* out,
                                          const std::shared_ptr<MemoryMeter>& meter,
                                          WorkerPool& pool) {
    const std::span<const std::uint32_t> batch = batch_axes(result);
    const std::uint64_t query_rows = extent_from_back(query.shape(), 2);
    const std::uint64_t key_rows = extent_from_back(key.shape(), 2);
    const std::uint64_t width = extent_from_back(query.shape(), 1);
    const std::uint64_t value_width = extent_from_back(value.shape(), 1);
    const std::uint64_t batch_count = index_count(batch);
    if (batch_count == 0 || query_rows == 0 || value_width == 0) {
        return {};
    }
    if (auto fits = blas_extents({width, value_width}); !fits) {
        return unexpected(std::move(fits).error());
    }
    const std::uint64_t tile_rows = std::min(attention_query_tile, query_rows);
    const std::uint64_t tiles = (query_rows + tile_rows - 1) / tile_rows;
    // Every batch index is at most a few tiles of rows: the tasks count no more than the result's
    // rows.
    const std::uint64_t tasks = batch_count * tiles;
    // The two products' operations, as if no key were masked.
    const bool spread = 2.0 * static_cast<double>(batch_count * query_rows) *
                            static_cast<double>(key_rows) *
                            static_cast<double>(width + value_width) >=
                        WorkerPool::least_spread_flops;
    // Scratch for every thread the tasks could use, whether or not they are spread, so that it
    // does not depend on the number of keys.
    const std::uint32_t slots = pool.slots(tasks);
    auto scratch = allocate_elements(slots * Scratch::elements(tile_rows), meter);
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
    };
    const StridedWalk<3> operands(batch, {broadcast_strides(batch, batch_axes(query.shape())),
                                          broadcast_strides(batch, batch_axes(key.shape())),
                                          broadcast_strides(batch, batch_axes(value.shape()))});
    float* const scratch_base = scratch->get();
    pool.for_each(tasks, [&](std::uint64_t task, std::uint32_t slot) {
        const std::uint64_t index = task / tiles;
        // The last tiles first: under a causal mask they see the most keys, and a long task
        // started late would leave the other threads waiting.
        const std::uint64_t first = (tiles - 1 - task % tiles) * tile_rows;
        const std::uint64_t count = std::min(tile_rows, query_rows - first);
        const float* q = query.values().data() + operands.offset_at(0, index) * query_rows * width;
        const float* k = key.values().data() + operands.offset_at(1, index) * key_rows * width;
        const float* v =
            value.values().data() + operands.offset_at(2, index) * key_rows * value_width;
        float* o = out + index * query_rows * value_width;
        attend_rows(problem,
                    Scratch::at(scratch_base + slot * Scratch::elements(tile_rows), tile_rows),
                    first, count, q + first * width, k, v, o + first * value_width);
    }, spread);
    return {};
}

}  // namespace zel_codegen::eval
