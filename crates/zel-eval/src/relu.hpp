#pragma once

#include <cstdint>

namespace zel_codegen::eval {

// out[j] = max(in[j], 0) for j < n, where NaN stays NaN and -0 stays -0: every element below 0
// becomes 0 and every other is kept. `in` and `out` may be the same buffer.
void relu(const float* in, float* out, std::uint64_t n) noexcept;

}  // namespace zel_codegen::eval
