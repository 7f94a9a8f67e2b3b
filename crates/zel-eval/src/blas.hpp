#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include <cblas.h>

#include "zel_codegen/eval/eval_error.hpp"
#include "zel_codegen/expected.hpp"

namespace zel_codegen::eval {

// The extents and leading dimensions of a product as the matrix library's integers, all checked
// before the first call: refused as TooLarge when one does not fit.
template <std::size_t N>
Expected<std::array<blasint, N>, EvalError> blas_extents(const std::uint64_t (&extents)[N]) {
    std::array<blasint, N> converted{};
    for (std::size_t index = 0; index < N; ++index) {
        if (extents[index] > static_cast<std::uint64_t>(std::numeric_limits<blasint>::max())) {
            return unexpected(EvalError{EvalErrorKind::TooLarge,
                                        "a matrix extent of " + std::to_string(extents[index]) +
                                            " exceeds what the matrix library takes"});
        }
        converted[index] = static_cast<blasint>(extents[index]);
    }
    return converted;
}

}  // namespace zel_codegen::eval
