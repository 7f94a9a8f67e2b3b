#include "zel_codegen/vector_growth.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace zel_codegen {
namespace {

// Room made for one more element before each of a long run of appends: the appends never grow
// the list themselves, and the room grows a logarithmic number of times, not once per append.
TEST(VectorGrowth, RoomMadeOneAtATimeGrowsGeometrically) {
    std::vector<std::size_t> items;
    std::size_t growths = 0;
    for (std::size_t index = 0; index < 100'000; ++index) {
        const std::size_t before = items.capacity();
        detail::reserve_geometrically(items, items.size() + 1);
        growths += items.capacity() != before ? 1 : 0;
        const std::size_t reserved = items.capacity();
        items.push_back(index);
        ASSERT_EQ(items.capacity(), reserved);
    }
    EXPECT_LE(growths, 18U);  // 2^17 > 100,000

    // Room asked for beyond double is given in full.
    const std::size_t wanted = 10 * items.capacity();
    detail::reserve_geometrically(items, wanted);
    EXPECT_GE(items.capacity(), wanted);
}

}  // namespace
}  // namespace zel_codegen
