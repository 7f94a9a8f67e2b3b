/*
 * Computes batched row-major matrix products with the BLAS single-precision gemm. Each operand is
 * split into its leading batch axes and its stored last two axes. The result's batch axes drive
 * the loop, and broadcast strides pick each operand's matrix at every batch index. When the right
 * operand has a single matrix and the left is not transposed, the whole batch becomes one product
 * over the stacked left rows.
 */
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

// The shape needs rank at least 2. For example, [4, 3, 5] gives batch [4], 3 stored rows and 5
// stored columns.
Matrices matrices_of(const graph::TensorShape& shape) {
    const std::span<const std::uint32_t> extents(shape.extents.data(), shape.rank());
    return {extents.first(extents.size() - 2), extents[extents.size() - 2], extents.back()};
}

}  // namespace

Expected<void, EvalError> gemm(const Tensor& left, const Tensor& right,
                               const graph::GemmOptions& options, const graph::TensorShape& result,
                               float* out) {
    const Matrices a = matrices_of(left.shape());
    const Matrices b = matrices_of(right.shape());
    const Matrices c = matrices_of(result);
    // The inner extent k is the left matrix's stored rows when it is transposed, else its stored
    // columns.
    const std::uint64_t inner = options.transpose_left ? a.stored_rows : a.stored_columns;
    const std::uint64_t batch = index_count(c.batch);
    const std::uint64_t matrix = c.stored_rows * c.stored_columns;
    // An empty result has nothing to write, so BLAS is never called with a zero extent.
    if (batch == 0 || matrix == 0) {
        return {};
    }
    // With k = 0 each element is an empty sum, so the result is filled with zeros directly.
    if (inner == 0) {
        std::fill_n(out, batch * matrix, 0.0f);
        return {};
    }

    const CBLAS_TRANSPOSE transpose_a = options.transpose_left ? CblasTrans : CblasNoTrans;
    const CBLAS_TRANSPOSE transpose_b = options.transpose_right ? CblasTrans : CblasNoTrans;
    // One right matrix for the whole batch, and left matrices stacked row after row: the batch is
    // one product of all the left rows.
    const bool stacked = index_count(b.batch) == 1 && !options.transpose_left;
    // The leading dimensions are the stored column counts, as the storage is row-major. For
    // example, a batch of 4 left matrices of 3×5 times one 5×2 right matrix gives m = 12, and one
    // call writes all four result matrices back to back.
    const auto extents =
        blas_extents({stacked ? batch * c.stored_rows : c.stored_rows, c.stored_columns, inner,
                      a.stored_columns, b.stored_columns});
    if (!extents) {
        return unexpected(extents.error());
    }
    const auto [m, n, k, lda, ldb] = *extents;
    if (stacked) {
        cblas_sgemm(CblasRowMajor, transpose_a, transpose_b, m, n, k, 1.0f, left.values().data(),
                    lda, right.values().data(), ldb, 0.0f, out, n);
        return {};
    }
    // The walk's offsets count whole matrices, so they are scaled by these sizes into element
    // offsets.
    const std::uint64_t a_matrix = a.stored_rows * a.stored_columns;
    const std::uint64_t b_matrix = b.stored_rows * b.stored_columns;
    StridedWalk<2> operands(
        c.batch, {broadcast_strides(c.batch, a.batch), broadcast_strides(c.batch, b.batch)});
    // Result matrices are contiguous in batch order, so the index-th one starts at index × matrix.
    for (std::uint64_t index = 0; index < batch; ++index, operands.next()) {
        cblas_sgemm(CblasRowMajor, transpose_a, transpose_b, m, n, k, 1.0f,
                    left.values().data() + operands.offset(0) * a_matrix, lda,
                    right.values().data() + operands.offset(1) * b_matrix, ldb, 0.0f,
                    out + index * matrix, n);
    }
    return {};
}

}  // namespace zel_codegen::eval
