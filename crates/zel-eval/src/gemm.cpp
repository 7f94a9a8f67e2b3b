#include "gemm.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "blas.hpp"
#include "broadcast_strides.hpp"

namespace zel_codegen::eval {

namespace {

// An operand's matrices: the batch axes in front, and the stored matrix's extents.
struct Matrices {
    std::span<const std::uint32_t> batch;
    std::uint64_t stored_rows;
    std::uint64_t stored_columns;
    std::uint64_t batch_count;
};

Matrices matrices_of(const graph::TensorShape& shape) {
    const std::span<const std::uint32_t> extents(shape.extents.data(), shape.rank());
    Matrices matrices{extents.first(extents.size() - 2), extents[extents.size() - 2],
                      extents.back(), 1};
    for (const std::uint32_t extent : matrices.batch) {
        matrices.batch_count *= extent;
    }
    return matrices;
}

}  // namespace

void gemm(const Tensor& left, const Tensor& right, const graph::GemmOptions& options,
          const graph::TensorShape& result, float* out) {
    const Matrices a = matrices_of(left.shape());
    const Matrices b = matrices_of(right.shape());
    const std::uint64_t rows = options.transpose_left ? a.stored_columns : a.stored_rows;
    const std::uint64_t inner = options.transpose_left ? a.stored_rows : a.stored_columns;
    const std::uint64_t columns = options.transpose_right ? b.stored_rows : b.stored_columns;
    const std::span<const std::uint32_t> batch(result.extents.data(), result.rank() - 2);
    std::uint64_t batch_count = 1;
    for (const std::uint32_t extent : batch) {
        batch_count *= extent;
    }
    const std::uint64_t matrix = rows * columns;
    if (batch_count == 0 || matrix == 0) {
        return;
    }
    if (inner == 0) {
        std::fill_n(out, batch_count * matrix, 0.0f);
        return;
    }

    const CBLAS_TRANSPOSE transpose_a = options.transpose_left ? CblasTrans : CblasNoTrans;
    const CBLAS_TRANSPOSE transpose_b = options.transpose_right ? CblasTrans : CblasNoTrans;
    const blasint lda = blas_extent(a.stored_columns);
    const blasint ldb = blas_extent(b.stored_columns);
    const blasint n = blas_extent(columns);
    const blasint k = blas_extent(inner);
    // One right matrix for the whole batch, and left matrices stacked row after row: the batch is
    // one product of all the left rows.
    if (b.batch_count == 1 && !options.transpose_left) {
        cblas_sgemm(CblasRowMajor, transpose_a, transpose_b, blas_extent(batch_count * rows), n, k,
                    1.0f, left.values().data(), lda, right.values().data(), ldb, 0.0f, out, n);
        return;
    }
    const std::vector<std::uint64_t> a_index = broadcast_offsets(batch, a.batch);
    const std::vector<std::uint64_t> b_index = broadcast_offsets(batch, b.batch);
    const std::uint64_t a_matrix = a.stored_rows * a.stored_columns;
    const std::uint64_t b_matrix = b.stored_rows * b.stored_columns;
    const blasint m = blas_extent(rows);
    for (std::uint64_t index = 0; index < batch_count; ++index) {
        cblas_sgemm(CblasRowMajor, transpose_a, transpose_b, m, n, k, 1.0f,
                    left.values().data() + a_index[index] * a_matrix, lda,
                    right.values().data() + b_index[index] * b_matrix, ldb, 0.0f,
                    out + index * matrix, n);
    }
}

}  // namespace zel_codegen::eval
