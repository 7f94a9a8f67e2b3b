#include "layer_norm.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zel_codegen::eval {

namespace {

// The normalized axes' element count: the product of x's extents from `axis` on.
std::uint64_t row_length(const graph::TensorShape& x, std::int32_t axis) {
    const auto rank = static_cast<std::int64_t>(x.extents.size());
    const std::int64_t first = axis < 0 ? axis + rank : axis;
    std::uint64_t length = 1;
    for (auto at = static_cast<std::size_t>(first); at < x.extents.size(); ++at) {
        length *= x.extents[at];
    }
    return length;
}

// The mean of the row, then the variance about it: two passes, so that the squares are of the
// deviations, which keeps their sum exact enough however large the mean is beside them.
void normalize_row(const float* row, const float* scale, const float* bias, double epsilon,
                   std::uint64_t length, float* out) {
    double sum = 0;
#pragma omp simd reduction(+ : sum)
    for (std::uint64_t at = 0; at < length; ++at) {
        sum += row[at];
    }
    const double mean = sum / static_cast<double>(length);
    double squares = 0;
#pragma omp simd reduction(+ : squares)
    for (std::uint64_t at = 0; at < length; ++at) {
        const double deviation = row[at] - mean;
        squares += deviation * deviation;
    }
    const double inverse_deviation = 1 / std::sqrt(squares / static_cast<double>(length) + epsilon);
    // Each element is read before it is written: out may be the row itself.
    for (std::uint64_t at = 0; at < length; ++at) {
        out[at] = static_cast<float>((row[at] - mean) * inverse_deviation * scale[at] + bias[at]);
    }
}

}  // namespace

void layer_norm(const Tensor& x, const Tensor& scale, const Tensor& bias,
                const graph::LayerNormOptions& options, float* out, WorkerPool& pool) {
    const std::uint64_t count = x.values().size();
    if (count == 0) {
        return;
    }
    const std::uint64_t length = row_length(x.shape(), options.axis);
    const std::uint64_t rows = count / length;
    // Whole rows to a task, about an element-wise piece of them: each row is normalized alone,
    // so how the rows are shared out does not change a bit of the result.
    const std::uint64_t task_rows = std::max<std::uint64_t>(1, WorkerPool::elementwise_piece / length);
    const float* x_values = x.values().data();
    pool.for_each((rows + task_rows - 1) / task_rows, [&](std::uint64_t task, std::uint32_t) {
        const std::uint64_t first = task * task_rows;
        for (std::uint64_t row = first; row < std::min(rows, first + task_rows); ++row) {
            normalize_row(x_values + row * length, scale.values().data(), bias.values().data(),
                          options.epsilon, length, out + row * length);
        }
    });
}

}  // namespace zel_codegen::eval
