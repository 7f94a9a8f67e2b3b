#include "zel_codegen/graph/broadcast.hpp"

#include <algorithm>
#include <string>

#include "graph/mod/broadcast_into.hpp"
#include "graph/mod/invalid_shape.hpp"

namespace zel_codegen::graph {
namespace {

// The extent `extents` puts on axis `index` of a result of `rank` axes: the lists align at their
// trailing ends, and in front of a shorter list every extent is 1.
std::uint32_t extent_on_axis(std::span<const std::uint32_t> extents, std::size_t index,
                             std::size_t rank) {
    const std::size_t padding = rank - extents.size();
    return index < padding ? 1 : extents[index - padding];
}

// Out of line: building the message is the slow, rare path.
[[gnu::noinline]] Unexpected<GraphError> mismatch(std::uint32_t left, std::uint32_t right) {
    return invalid_shape("dimensions " + std::to_string(left) + " and " + std::to_string(right) +
                         " cannot be broadcast");
}

}  // namespace

Expected<void, GraphError> broadcast_into(Extents& output, std::span<const std::uint32_t> left,
                                          std::span<const std::uint32_t> right) {
    const std::size_t rank = std::max(left.size(), right.size());
    for (std::size_t index = 0; index < rank; ++index) {
        const std::uint32_t left_extent = extent_on_axis(left, index, rank);
        const std::uint32_t right_extent = extent_on_axis(right, index, rank);
        if (left_extent == right_extent || right_extent == 1) {
            output.push_back(left_extent);
        } else if (left_extent == 1) {
            output.push_back(right_extent);
        } else {
            return mismatch(left_extent, right_extent);
        }
    }
    return {};
}

Expected<Extents, GraphError> broadcast(std::span<const std::uint32_t> left,
                                        std::span<const std::uint32_t> right) {
    Extents output;
    output.reserve(std::max(left.size(), right.size()));
    if (auto combined = broadcast_into(output, left, right); !combined) {
        return unexpected(std::move(combined).error());
    }
    return output;
}

}  // namespace zel_codegen::graph
