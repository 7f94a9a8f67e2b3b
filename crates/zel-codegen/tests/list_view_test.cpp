/*
 * Checks that ListView reads a ChunkedVector as a sized random-access range. Indexing returns
 * references into the vector's own storage, forward and reverse iteration match indexing, and an
 * iterator stays usable after the temporary view that made it is gone. The static asserts pin the
 * range and iterator concepts at compile time, so a change that loses one breaks the build rather
 * than a test.
 */
#include "zel_codegen/list_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ranges>
#include <vector>

#include "zel_codegen/chunked_vector.hpp"

namespace zel_codegen {
namespace {

static_assert(std::ranges::random_access_range<ListView<int>> &&
              std::ranges::sized_range<ListView<int>>);
static_assert(std::random_access_iterator<ListView<int>::iterator>);

TEST(ListView, ReadsAChunkedListAsARandomAccessRange) {
    ChunkedVector<int, 4> items;
    for (int item = 0; item < 10; ++item) {
        items.push_back(item * item);
    }
    const ListView<int> view(items);
    ASSERT_EQ(view.size(), 10u);
    EXPECT_FALSE(view.empty());
    EXPECT_EQ(view.front(), 0);
    EXPECT_EQ(view.back(), 81);
    std::vector<int> read;
    for (std::size_t index = 0; index < view.size(); ++index) {
        // Comparing addresses rather than values shows the view hands out the chunked storage
        // itself; with chunks of 4, indexes 4 and 8 already lie in later chunks.
        EXPECT_EQ(&view[index], &items[index]);
        read.push_back(view[index]);
    }
    EXPECT_EQ(std::vector<int>(view.begin(), view.end()), read);
    EXPECT_EQ(std::vector<int>(std::make_reverse_iterator(view.end()),
                               std::make_reverse_iterator(view.begin())),
              std::vector<int>(read.rbegin(), read.rend()));

    // Iterators hold what they read, not the view they came from.
    const auto fifth = ListView<int>(items).begin() + 5;
    EXPECT_EQ(*fifth, 25);
    EXPECT_EQ(fifth[-1], 16);
    EXPECT_EQ(view.end() - fifth, 5);
    EXPECT_LT(view.begin(), fifth);
    // The squares are sorted, so lower_bound applies, and 49 is 7 * 7, found at index 7.
    EXPECT_EQ(std::ranges::lower_bound(view, 49) - view.begin(), 7);

    EXPECT_TRUE(ListView<int>().empty());
    EXPECT_EQ(ListView<int>().begin(), ListView<int>().end());
    const ChunkedVector<int, 4> none;
    EXPECT_EQ(ListView<int>(none).size(), 0u);
}

}  // namespace
}  // namespace zel_codegen
