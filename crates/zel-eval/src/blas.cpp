/*
 * Sets the BLAS library to one thread whenever it reports more, with a lock around each setting.
 */
#include "blas.hpp"

#include <mutex>

namespace zel_codegen::eval {

void blas_on_calling_thread() noexcept {
    static std::mutex setting;
    if (openblas_get_num_threads() != 1) {
        const std::lock_guard lock(setting);
        openblas_set_num_threads(1);
    }
}

}  // namespace zel_codegen::eval
