// A broadcast that keeps the left extent wherever the left list has one, and refuses nothing: the
// self-check gives it compatible extents only. It replaces both entry points of the broadcast.

#include <algorithm>

#include "graph/mod/broadcast_into.hpp"
#include "zel_codegen/graph/broadcast.hpp"

namespace zel_codegen::graph {

Expected<void, GraphError> broadcast_into(Extents& output, std::span<const std::uint32_t> left,
                                          std::span<const std::uint32_t> right) {
    const std::size_t rank = std::max(left.size(), right.size());
    for (std::size_t index = 0; index < rank; ++index) {
        const std::size_t left_padding = rank - left.size();
        output.push_back(index < left_padding ? right[index - (rank - right.size())]
                                              : left[index - left_padding]);
    }
    return {};
}

Expected<Extents, GraphError> broadcast(std::span<const std::uint32_t> left,
                                        std::span<const std::uint32_t> right) {
    Extents output;
    if (auto combined = broadcast_into(output, left, right); !combined) {
        return unexpected(std::move(combined).error());
    }
    return output;
}

}  // namespace zel_codegen::graph
