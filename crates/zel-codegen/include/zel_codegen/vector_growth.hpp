#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zel_codegen::detail {

// Makes room in `items` for `wanted` elements in all, at least doubling the room it grows: room
// made ahead of an append, so that the append cannot throw, must still grow geometrically, or a
// run of n appends copies the square of n elements.
template <class T>
void reserve_geometrically(std::vector<T>& items, std::size_t wanted) {
    if (wanted > items.capacity()) {
        items.reserve(std::max(wanted, 2 * items.capacity()));
    }
}

}  // namespace zel_codegen::detail
