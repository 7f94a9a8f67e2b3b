#pragma once

#include <cstdint>
#include <vector>

#include "random.hpp"

namespace zel_codegen::graph::tests {

// One extent of a random shape: 1 to 128.
inline std::uint32_t dimension(Random& random) {
    return random.u32_inclusive(1, 128);
}

// The batch axes of two operands and of their result. For each axis, the pair of operand extents is
// (e, e), (1, e) or (e, 1), so `output` is exactly their broadcast and never an incompatible pair.
struct BatchTriple {
    std::vector<std::uint32_t> left;
    std::vector<std::uint32_t> right;
    std::vector<std::uint32_t> output;
};

// Draws the batch rank (0 to 4), then per axis, outermost first, its extent and its pattern.
inline BatchTriple broadcast_batch(Random& random) {
    const std::size_t rank = random.size_inclusive(0, 4);
    BatchTriple batch;
    batch.left.reserve(rank);
    batch.right.reserve(rank);
    batch.output.reserve(rank);
    for (std::size_t axis = 0; axis < rank; ++axis) {
        const std::uint32_t extent = dimension(random);
        std::uint32_t left = extent;
        std::uint32_t right = extent;
        switch (random.u8_below(0, 3)) {
            case 0:
                break;
            case 1:
                left = 1;
                break;
            default:
                right = 1;
                break;
        }
        batch.left.push_back(left);
        batch.right.push_back(right);
        batch.output.push_back(extent);
    }
    return batch;
}

}  // namespace zel_codegen::graph::tests
