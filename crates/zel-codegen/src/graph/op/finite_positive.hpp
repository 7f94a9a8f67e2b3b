#pragma once

#include <cstdint>

namespace zel_codegen::graph::op {

// Whether the single-precision number with these bits is finite and positive, subnormal values
// included: sign clear, exponent not all ones (infinity, NaN) and not zero. Read from the bits,
// since float arithmetic would follow the caller's floating-point mode, which may read subnormals
// as zero.
inline bool finite_and_positive(std::uint32_t bits) {
    constexpr std::uint32_t sign = 0x8000'0000;
    constexpr std::uint32_t exponent = 0x7f80'0000;
    return (bits & sign) == 0 && (bits & exponent) != exponent && bits != 0;
}

}  // namespace zel_codegen::graph::op
