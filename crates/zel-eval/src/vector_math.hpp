#pragma once

#include <cstddef>

// Loops over rows of floats that dominate the evaluator's time beside the matrix products, built
// once for every x86-64 processor and once for those with AVX2 and FMA, the better chosen when the
// library loads.
namespace zel_codegen::eval::vector_math {

// The largest of row[0, n); n > 0. NaN elements are not propagated.
float maximum(const float* row, std::size_t n) noexcept;

// Replaces row[j] by exp(row[j] - shift) for j < n and returns the sum of the new elements.
// Accurate to about 2 units in the last place; arguments below -87.3 give 0.
float exp_shifted_sum(float* row, std::size_t n, float shift) noexcept;

// out[j] = 0.5 * in[j] * (1 + erf(in[j] / sqrt(2))) for j < n, to within 4 units in the last
// place of the exact value for every float; gelu(+inf) = +inf, gelu(-inf) = -0, NaN gives NaN.
// `in` and `out` may be the same buffer.
void gelu(const float* in, float* out, std::size_t n) noexcept;

}  // namespace zel_codegen::eval::vector_math
