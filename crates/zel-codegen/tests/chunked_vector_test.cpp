#include "zel_codegen/chunked_vector.hpp"

#include <gtest/gtest.h>

#include <memory>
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

        Chunked assigned = numbered(9);
        assigned = original;
        EXPECT_EQ(contents(assigned), expected);
        assigned = std::move(moved);
        EXPECT_EQ(assigned.size(), size + 1);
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

}  // namespace
}  // namespace zel_codegen
