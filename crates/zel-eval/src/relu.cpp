/*
 * Clamps negatives to zero; in[at] < 0 is false for NaN and -0, so they pass through.
 */
#include "relu.hpp"

namespace zel_codegen::eval {

void relu(const float* in, float* out, std::uint64_t n) noexcept {
    for (std::uint64_t at = 0; at < n; ++at) {
        out[at] = in[at] < 0 ? 0.0f : in[at];
    }
}

}  // namespace zel_codegen::eval
