#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zel_codegen::eval::vector_math::generic {
#include "vector_math_kernels.inc"
}  // namespace zel_codegen::eval::vector_math::generic
