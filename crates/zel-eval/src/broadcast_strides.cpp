#include "broadcast_strides.hpp"

#include <cstddef>

namespace zel_codegen::eval {

std::vector<std::uint64_t> broadcast_strides(std::span<const std::uint32_t> result,
                                             std::span<const std::uint32_t> operand) {
    std::vector<std::uint64_t> strides(result.size(), 0);
    std::uint64_t stride = 1;
    // From the trailing axis; the operand has at most as many axes as the result.
    for (std::size_t back = 1; back <= operand.size(); ++back) {
        const std::uint32_t extent = operand[operand.size() - back];
        if (extent != 1) {
            strides[result.size() - back] = stride;
        }
        stride *= extent;
    }
    return strides;
}

std::uint64_t index_count(std::span<const std::uint32_t> extents) noexcept {
    std::uint64_t count = 1;
    for (const std::uint32_t extent : extents) {
        count *= extent;
    }
    return count;
}

}  // namespace zel_codegen::eval
