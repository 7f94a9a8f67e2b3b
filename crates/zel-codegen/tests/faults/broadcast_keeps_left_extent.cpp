// A broadcast that keeps the left extent wherever the left list has one. The rules broadcast in
// place, through broadcast_into, so that is the function replaced.

#include "graph/mod/broadcast_into.hpp"

namespace zel_codegen::graph {

Expected<void, GraphError> correct_broadcast_into(Extents& output,
                                                  std::span<const std::uint32_t> left,
                                                  std::span<const std::uint32_t> right);

Expected<void, GraphError> broadcast_into(Extents& output, std::span<const std::uint32_t> left,
                                          std::span<const std::uint32_t> right) {
    Expected<void, GraphError> result = correct_broadcast_into(output, left, right);
    if (result) {
        // The broadcast extents end the list, and the left ones align with its end.
        const std::size_t offset = output.size() - left.size();
        for (std::size_t axis = 0; axis < left.size(); ++axis) {
            output[offset + axis] = left[axis];
        }
    }
    return result;
}

}  // namespace zel_codegen::graph
