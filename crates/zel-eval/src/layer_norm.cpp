#include "layer_norm.hpp"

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
                const graph::LayerNormOptions& options, float* out) {
    const std::uint64_t count = x.values().size();
    if (count == 0) {
        return;
    }
    const std::uint64_t length = row_length(x.shape(), options.axis);
    const float* row = x.values().data();
    for (std::uint64_t first = 0; first < count; first += length) {
        normalize_row(row + first, scale.values().data(), bias.values().data(), options.epsilon,
                      length, out + first);
    }
}

}  // namespace zel_codegen::eval
