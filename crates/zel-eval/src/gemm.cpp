#include "gemm.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "blas.hpp"
#include "broadcast_strides.hpp"
#include "strided_walk.hpp"

namespace zel_codegen::eval {

namespace {

// An operand's matrices: the batch axes in front, and the stored matrix's extents.
struct Matrices {
    std::span<const std::uint32_t> batch;
    std::uint64_t stored_rows;
    std::uint64_t stored_columns;
};

Matrices matrices_of(const graph::TensorShape& shape) {
    const std::span<const std::uint32_t> extents(shape.extents.data(), shape.rank());
    return {extents.first(extents.size() - 2), extents[extents.size() - 2], extents.back()};
}

// How one product of `rows` x `columns` is split: along the longer of the two, since the matrix
// library packs the operand that is not split again for every block, and that operand is the
// smaller one then. Each block spans about block_extent rows or columns (a multiple of 64), large
// enough that the repacking costs a few percent of its work; a product of 512 or more is split
// in two at least, so that two threads share it. The split depends on the extents alone, never
// on the thread count, so that results do not either.
struct Blocks {
    std::uint64_t rows;
    std::uint64_t columns;
};

constexpr std::uint64_t least_split_extent = 512;
constexpr std::uint64_t block_extent = 1024;
constexpr std::uint64_t block_multiple = 64;

std::uint64_t ceil_div(std::uint64_t value, std::uint64_t divisor) {
    return (value + divisor - 1) / divisor;
}

Blocks blocks_of(std::uint64_t rows, std::uint64_t columns) {
    const std::uint64_t longer = std::max(rows, columns);
    if (longer < least_split_extent) {
        return {rows, columns};
    }
    const std::uint64_t count = std::max<std::uint64_t>(2, longer / block_extent);
    const std::uint64_t extent = ceil_div(ceil_div(longer, count), block_multiple) * block_multiple;
    return rows >= columns ? Blocks{extent, columns} : Blocks{rows, extent};
}

}  // namespace

Expected<void, EvalError> gemm(const Tensor& left, const Tensor& right,
                               const graph::GemmOptions& options, const graph::TensorShape& result,
                               float* out, WorkerPool& pool) {
    const Matrices a = matrices_of(left.shape());
    const Matrices b = matrices_of(right.shape());
    const Matrices c = matrices_of(result);
    const std::uint64_t inner = options.transpose_left ? a.stored_rows : a.stored_columns;
    const std::uint64_t batch = index_count(c.batch);
    const std::uint64_t matrix = c.stored_rows * c.stored_columns;
    if (batch == 0 || matrix == 0) {
        return {};
    }
    if (inner == 0) {
        std::fill_n(out, batch * matrix, 0.0f);
        return {};
    }

    // One right matrix for the whole batch, and left matrices stacked row after row: the batch is
    // one product of all the left rows.
    const bool stacked = index_count(b.batch) == 1 && !options.transpose_left;
    const std::uint64_t products = stacked ? 1 : batch;
    const std::uint64_t rows = stacked ? batch * c.stored_rows : c.stored_rows;
    const auto extents =
        blas_extents({rows, c.stored_columns, inner, a.stored_columns, b.stored_columns});
    if (!extents) {
        return unexpected(extents.error());
    }
    // Named copies: lambdas of C++20 may capture structured bindings, but not every compiler can.
    const blasint n = (*extents)[1], k = (*extents)[2], lda = (*extents)[3], ldb = (*extents)[4];

    const std::uint64_t a_matrix = a.stored_rows * a.stored_columns;
    const std::uint64_t b_matrix = b.stored_rows * b.stored_columns;
    const StridedWalk<2> operands(
        c.batch, {broadcast_strides(c.batch, a.batch), broadcast_strides(c.batch, b.batch)});

    const Blocks blocks = blocks_of(rows, c.stored_columns);
    const std::uint64_t row_blocks = ceil_div(rows, blocks.rows);
    const std::uint64_t column_blocks = ceil_div(c.stored_columns, blocks.columns);
    const std::uint64_t per_product = row_blocks * column_blocks;
    const CBLAS_TRANSPOSE transpose_a = options.transpose_left ? CblasTrans : CblasNoTrans;
    const CBLAS_TRANSPOSE transpose_b = options.transpose_right ? CblasTrans : CblasNoTrans;
    const float* const a_data = left.values().data();
    const float* const b_data = right.values().data();
    pool.for_each(products * per_product, [&](std::uint64_t task, std::uint32_t) {
        const std::uint64_t product = task / per_product;
        const std::uint64_t first_row = task % per_product / column_blocks * blocks.rows;
        const std::uint64_t first_column = task % column_blocks * blocks.columns;
        const float* a_block = a_data + (stacked ? 0 : operands.offset_at(0, product) * a_matrix);
        const float* b_block = b_data + (stacked ? 0 : operands.offset_at(1, product) * b_matrix);
        // Row r of op(A) starts at row r of A, or at its column r when transposed; likewise for
        // the columns of op(B).
        a_block += options.transpose_left ? first_row : first_row * a.stored_columns;
        b_block += options.transpose_right ? first_column * b.stored_columns : first_column;
        float* c_block = out + product * matrix + first_row * c.stored_columns + first_column;
        cblas_sgemm(CblasRowMajor, transpose_a, transpose_b,
                    static_cast<blasint>(std::min(blocks.rows, rows - first_row)),
                    static_cast<blasint>(std::min(blocks.columns, c.stored_columns - first_column)),
                    k, 1.0f, a_block, lda, b_block, ldb, 0.0f, c_block, n);
    }, 2.0 * static_cast<double>(batch * matrix) * static_cast<double>(inner) >=
           WorkerPool::least_spread_flops);
    return {};
}

}  // namespace zel_codegen::eval
