#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zel_codegen::graph {

// At most eight extents, kept in place: a shape as the printer spells it, read with no list to
// grow.
struct ShortExtents {
    static constexpr std::size_t most = 8;
    std::array<std::uint32_t, most> extents;
    std::size_t rank = 0;

    std::span<const std::uint32_t> span() const noexcept { return {extents.data(), rank}; }
};

}  // namespace zel_codegen::graph
