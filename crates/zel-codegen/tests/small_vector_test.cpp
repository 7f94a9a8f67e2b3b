/*
 * Checks SmallVector with an inline capacity of 4 at sizes below, at and beyond that capacity,
 * comparing each result with a list built from an iterator range by counting_up_to. Growth by
 * push_back, copies, moves, assignment and reserve are each checked to keep the elements, and
 * strings that own heap memory check that elements are constructed and destroyed correctly when
 * the storage moves.
 */
#include "zel_codegen/small_vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace zel_codegen {
namespace {

using Small = SmallVector<std::uint32_t, 4>;

// Gives 1, 2, ..., count, e.g. {1, 2, 3} for 3 and an empty list for 0.
Small counting_up_to(std::uint32_t count) {
    std::vector<std::uint32_t> items(count);
    std::iota(items.begin(), items.end(), 1u);
    return Small(items.begin(), items.end());
}

// Sizes below, at and beyond the inline capacity.
constexpr std::uint32_t sizes[] = {0, 3, 4, 5, 40};

TEST(SmallVector, StaysInlineUpToItsCapacityAndGrowsBeyond) {
    for (const std::uint32_t size : sizes) {
        SCOPED_TRACE(size);
        Small items;
        for (std::uint32_t item = 1; item <= size; ++item) {
            items.push_back(item);
        }
        EXPECT_EQ(items, counting_up_to(size));
        EXPECT_EQ(items.size(), size);
        // The capacity equals the inline capacity exactly when size is at most 4: true for 0, 3
        // and 4, false for 5 and 40.
        EXPECT_EQ(items.capacity() == Small::inline_capacity, size <= Small::inline_capacity);
    }
}

TEST(SmallVector, CopiesAndMovesKeepTheElements) {
    for (const std::uint32_t size : sizes) {
        SCOPED_TRACE(size);
        const Small original = counting_up_to(size);
        Small copy = original;
        EXPECT_EQ(copy, original);
        Small moved = std::move(copy);
        EXPECT_EQ(moved, original);
        // A moved-from list is expected empty at every size, including when its elements were held
        // inline.
        EXPECT_TRUE(copy.empty());
        copy.push_back(7);  // a moved-from list is usable

        // Six elements, more than the inline capacity, so copy assignment has to replace a larger
        // list with a smaller one.
        Small assigned{9, 9, 9, 9, 9, 9};
        assigned = original;
        EXPECT_EQ(assigned, original);
        Small move_assigned{9};
        move_assigned = std::move(assigned);
        EXPECT_EQ(move_assigned, original);
        EXPECT_EQ(copy, Small({7}));
    }
}

TEST(SmallVector, ManagesTheLifetimeOfElementsThatOwnMemory) {
    // Strings too long for their own small buffer, so that a leak or a double free shows.
    const std::string long_text(40, 'x');
    SmallVector<std::string, 2> items;
    items.push_back(long_text);
    items.push_back(long_text + "1");
    // At size 2 the list is full, so this push_back must grow while its argument refers into the
    // old storage; items[2] later shows the copied text survived.
    items.push_back(items[0]);  // refers to an element while the list grows
    items.emplace_back(long_text + "3");
    EXPECT_EQ(items[2], long_text);

    SmallVector<std::string, 2> copy = items;
    SmallVector<std::string, 2> moved = std::move(items);
    copy = moved;
    moved = std::move(copy);
    EXPECT_EQ(moved.size(), 4u);
    EXPECT_EQ(moved.back(), long_text + "3");
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

TEST(SmallVector, ReserveKeepsTheElements) {
    Small items{1, 2, 3};
    // A request below the current capacity keeps the inline storage, while 100 gives a capacity of
    // exactly 100.
    items.reserve(2);
    EXPECT_EQ(items.capacity(), Small::inline_capacity);
    items.reserve(100);
    EXPECT_EQ(items.capacity(), 100u);
    EXPECT_EQ(items, Small({1, 2, 3}));
}

}  // namespace
}  // namespace zel_codegen
