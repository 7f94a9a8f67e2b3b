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

std::vector<std::uint64_t> broadcast_offsets(std::span<const std::uint32_t> result,
                                             std::span<const std::uint32_t> operand) {
    std::uint64_t count = 1;
    for (const std::uint32_t extent : result) {
        count *= extent;
    }
    std::vector<std::uint64_t> offsets;
    offsets.reserve(count);
    if (count == 0) {
        return offsets;
    }
    const std::vector<std::uint64_t> strides = broadcast_strides(result, operand);
    std::vector<std::uint32_t> index(result.size(), 0);
    std::uint64_t offset = 0;
    for (std::uint64_t position = 0; position < count; ++position) {
        offsets.push_back(offset);
        // Step the row-major index: the trailing axis fastest, carrying into the ones before.
        for (std::size_t axis = result.size(); axis-- > 0;) {
            if (++index[axis] < result[axis]) {
                offset += strides[axis];
                break;
            }
            offset -= strides[axis] * (result[axis] - 1);
            index[axis] = 0;
        }
    }
    return offsets;
}

}  // namespace zel_codegen::eval
