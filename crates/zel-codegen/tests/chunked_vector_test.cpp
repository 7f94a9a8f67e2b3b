#include "zel_codegen/chunked_vector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zel_codegen {
namespace {

// Four elements a chunk, so that a few appends cross several chunk boundaries.
using Chunked = ChunkedVector<std::string, 4>;

std::vector<std::string> contents(const Chunked& items) {
    std::vector<std::string> out;
    for (std::size_t index = 0; index < items.size(); ++index) {
        out.push_back(items[index]);
    }
    return out;
}

Chunked numbered(std::size_t count) {
    Chunked items;
    for (std::size_t index = 0; index < count; ++index) {
        items.push_back("element " + std::to_string(index));
    }
    return items;
}

// Sizes empty, within one chunk, at a chunk's end and across chunks.
constexpr std::size_t sizes[] = {0, 3, 4, 5, 17};

TEST(ChunkedVector, GrowingMovesNoElement) {
    Chunked items;
    std::vector<const std::string*> addresses;
    for (std::size_t index = 0; index < 17; ++index) {
        addresses.push_back(&items.emplace_back(std::to_string(index)));
    }
    ASSERT_EQ(items.size(), 17u);
    for (std::size_t index = 0; index < addresses.size(); ++index) {
        EXPECT_EQ(addresses[index], &items[index]);
        EXPECT_EQ(items[index], std::to_string(index));
    }
    EXPECT_EQ(&items.back(), addresses.back());
}

TEST(ChunkedVector, CopiesMovesAndAssignmentsKeepTheElements) {
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const Chunked original = numbered(size);
        const std::vector<std::string> expected = contents(original);

        Chunked copy = original;
        EXPECT_EQ(contents(copy), expected);
        copy.push_back("only in the copy");
        EXPECT_EQ(contents(original), expected);

        Chunked moved = std::move(copy);
        EXPECT_EQ(moved.size(), size + 1);
        EXPECT_TRUE(copy.empty());
        // Both go on appending where they stand: the moved list after its elements, the emptied
        // one from nothing.
        moved.push_back("after the move");
        copy.push_back("in the emptied list");
        EXPECT_EQ(contents(copy), std::vector<std::string>{"in the emptied list"});

        Chunked assigned = numbered(9);
        assigned = original;
        EXPECT_EQ(contents(assigned), expected);
        assigned = std::move(moved);
        assigned.push_back("after the assignment");
        std::vector<std::string> appended = expected;
        appended.insert(appended.end(),
                        {"only in the copy", "after the move", "after the assignment"});
        EXPECT_EQ(contents(assigned), appended);
    }
}

// Room made ahead is used by the appends that follow; destruction releases every element once.
TEST(ChunkedVector, MakesRoomAheadAndDestroysEveryElement) {
    const auto tracker = std::make_shared<int>(0);
    {
        ChunkedVector<std::shared_ptr<int>, 4> items;
        items.make_room(6);
        const auto* first = &items.emplace_back(tracker);
        for (int index = 1; index < 6; ++index) {
            items.push_back(tracker);
        }
        EXPECT_EQ(first, &items[0]);
        EXPECT_EQ(tracker.use_count(), 7);
    }
    EXPECT_EQ(tracker.use_count(), 1);
}

// An element made by a function is built in place; a function that throws adds nothing.
TEST(ChunkedVector, EmplacesWhatAFunctionMakesOrNothing) {
    struct Named {
        std::string name;
        int number;
    };
    ChunkedVector<Named, 4> items;
    for (int index = 0; index < 5; ++index) {
        items.emplace_back_from([&] { return Named{"n" + std::to_string(index), index}; });
    }
    EXPECT_THROW(items.emplace_back_from([]() -> Named { throw std::runtime_error("refused"); }),
                 std::runtime_error);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items.back().name, "n4");
    EXPECT_EQ(items.back().number, 4);
    items.emplace_back_from([] { return Named{"after", 5}; });
    EXPECT_EQ(items.size(), 6u);
    EXPECT_EQ(items[5].name, "after");
}

// A list past a few hundred KiB takes whole huge-page blocks, which it holds until it goes: its
// elements stay put and read back, a copy takes blocks of its own, and a move takes them over.
TEST(ChunkedVector, KeepsLargeListsInHugePageBlocks) {
    using Numbers = ChunkedVector<std::uint64_t, 512>;
    // Past the small blocks and across two huge ones.
    constexpr std::size_t count = 3 * detail::huge_page_bytes / sizeof(std::uint64_t);
    const std::size_t held_before = detail::huge_block_bytes();
    {
        Numbers numbers;
        const std::uint64_t* first = &numbers.emplace_back(0);
        for (std::uint64_t number = 1; number < count; ++number) {
            numbers.push_back(number);
        }
        EXPECT_EQ(first, &numbers[0]);
        const std::size_t held = detail::huge_block_bytes() - held_before;
        EXPECT_GE(held, 2 * detail::huge_page_bytes);
        EXPECT_EQ(held % detail::huge_page_bytes, 0u);

        const Numbers copy = numbers;
        EXPECT_EQ(detail::huge_block_bytes() - held_before, 2 * held);
        const Numbers moved = std::move(numbers);
        EXPECT_EQ(detail::huge_block_bytes() - held_before, 2 * held);
        EXPECT_TRUE(numbers.empty());
        for (const std::size_t index : {std::size_t{0}, count / 2, count - 1}) {
            EXPECT_EQ(copy[index], index);
            EXPECT_EQ(moved[index], index);
        }
    }
    EXPECT_EQ(detail::huge_block_bytes(), held_before);
}

}  // namespace
}  // namespace zel_codegen
