// A broadcast that keeps the left extent wherever the left list has one.

#include "zel_codegen/graph/broadcast.hpp"

namespace zel_codegen::graph {

Expected<Extents, GraphError> correct_broadcast(std::span<const std::uint32_t> left,
                                                std::span<const std::uint32_t> right);

Expected<Extents, GraphError> broadcast(std::span<const std::uint32_t> left,
                                        std::span<const std::uint32_t> right) {
    Expected<Extents, GraphError> result = correct_broadcast(left, right);
    if (result) {
        const std::size_t offset = result->size() - left.size();
        for (std::size_t axis = 0; axis < left.size(); ++axis) {
            (*result)[offset + axis] = left[axis];
        }
    }
    return result;
}

}  // namespace zel_codegen::graph
