#include "blas.hpp"

#include <limits>
#include <string>

#include "eval_failure.hpp"

namespace zel_codegen::eval {

blasint blas_extent(std::uint64_t extent) {
    if (extent > static_cast<std::uint64_t>(std::numeric_limits<blasint>::max())) {
        throw EvalFailure{{EvalErrorKind::TooLarge, "a matrix extent of " + std::to_string(extent) +
                                                        " exceeds what the matrix library takes"}};
    }
    return static_cast<blasint>(extent);
}

}  // namespace zel_codegen::eval
