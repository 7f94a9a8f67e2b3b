/*
 * Forwards each of the three row kernels to one of three builds of the same declarations, each in
 * its own namespace. The build is picked by testing the processor's features on the first call to
 * any kernel, and every later call uses that pick.
 */
#include "vector_math.hpp"

namespace zel_codegen::eval::vector_math {

// The builds of the kernels, in vector_math_generic.cpp, vector_math_avx2.cpp and
// vector_math_avx512.cpp.
namespace generic {
#include "vector_math_declarations.inc"
}
namespace avx2 {
#include "vector_math_declarations.inc"
}
namespace avx512 {
#include "vector_math_declarations.inc"
}

namespace {

struct Kernels {
    float (*maximum)(const float*, std::size_t) noexcept;
    float (*exp_shifted_sum)(float*, std::size_t, float) noexcept;
    void (*gelu)(const float*, float*, std::size_t) noexcept;
};

// Tries the widest build first: AVX-512 only when all four of its feature sets are present, then
// AVX2 with FMA, else the generic build, which needs no feature. The init call comes first so the
// feature tests read initialized data.
Kernels select_kernels() noexcept {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw")) {
        return {avx512::maximum, avx512::exp_shifted_sum, avx512::gelu};
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        return {avx2::maximum, avx2::exp_shifted_sum, avx2::gelu};
    }
    return {generic::maximum, generic::exp_shifted_sum, generic::gelu};
}

const Kernels& kernels() noexcept {
    // A function-local static, so the selection runs once, on first use, and concurrent first
    // calls wait for it rather than each selecting.
    static const Kernels selected = select_kernels();
    return selected;
}

}  // namespace

float maximum(const float* row, std::size_t n) noexcept {
    return kernels().maximum(row, n);
}

float exp_shifted_sum(float* row, std::size_t n, float shift) noexcept {
    return kernels().exp_shifted_sum(row, n, shift);
}

void gelu(const float* in, float* out, std::size_t n) noexcept {
    kernels().gelu(in, out, n);
}

}  // namespace zel_codegen::eval::vector_math
