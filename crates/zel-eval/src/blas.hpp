#pragma once

#include <cstdint>

#include <cblas.h>

namespace zel_codegen::eval {

// `extent` as the matrix library's integer, refused as TooLarge when it does not fit.
blasint blas_extent(std::uint64_t extent);

}  // namespace zel_codegen::eval
