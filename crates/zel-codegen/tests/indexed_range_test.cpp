#include "zel_codegen/indexed_range.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ranges>
#include <string>
#include <vector>

#include "zel_codegen/graph.hpp"

namespace zel_codegen {
namespace {

// A view that makes its elements as they are read: the squares of [0, size).
class Squares : public IndexedRange<Squares> {
  public:
    Squares() noexcept = default;
    explicit Squares(const int* size) noexcept : size_(size) {}

    std::size_t size() const noexcept { return size_ == nullptr ? 0 : std::size_t(*size_); }
    int operator[](std::size_t index) const noexcept { return int(index * index); }

  private:
    const int* size_ = nullptr;
};

static_assert(std::ranges::random_access_range<Squares> && std::ranges::sized_range<Squares>);
static_assert(std::random_access_iterator<Squares::iterator>);
static_assert(std::ranges::random_access_range<graph::OperationList> &&
              std::ranges::random_access_range<graph::InputList> &&
              std::ranges::random_access_range<const graph::OperationTable>);

TEST(IndexedRange, ReadsMadeElementsAsARandomAccessRange) {
    const int size = 10;
    const Squares view(&size);
    ASSERT_EQ(view.size(), 10u);
    EXPECT_FALSE(view.empty());
    EXPECT_EQ(view.front(), 0);
    EXPECT_EQ(view.back(), 81);
    std::vector<int> read;
    for (std::size_t index = 0; index < view.size(); ++index) {
        read.push_back(view[index]);
    }
    EXPECT_EQ(std::vector<int>(view.begin(), view.end()), read);
    EXPECT_EQ(std::vector<int>(std::make_reverse_iterator(view.end()),
                               std::make_reverse_iterator(view.begin())),
              std::vector<int>(read.rbegin(), read.rend()));

    // Iterators keep a copy of the view, not a reference to it.
    const auto fifth = Squares(&size).begin() + 5;
    EXPECT_EQ(*fifth, 25);
    EXPECT_EQ(fifth[2], 49);
    EXPECT_EQ(fifth - view.begin(), 5);
    EXPECT_LT(view.begin(), fifth);

    EXPECT_TRUE(Squares().empty());
    EXPECT_EQ(Squares().begin(), Squares().end());
}

// What a graph hands out is made as it is read: a member read through an iterator's arrow, and
// iterators kept after the list they came from is gone, read the same as indexing.
TEST(IndexedRange, AGraphsListsReadThroughIteratorsAsByIndex) {
    graph::ComputeGraph graph;
    const graph::ValueId x = *graph.host_input("x", {2, 3});
    const graph::ValueId y = *graph.parameter("weights of the first layer", {3, 4});
    (void)*graph.gemm(x, y);
    (void)*graph.gelu(x);

    const auto input = graph.inputs().begin() + 1;
    EXPECT_EQ(input->name, "weights of the first layer");
    EXPECT_EQ(input->shape, graph::TensorShape({3, 4}));
    EXPECT_EQ((*input).value, y);

    const auto last = graph.operations().end() - 1;
    EXPECT_EQ(last->id.number(), 1u);
    EXPECT_EQ(std::vector(last->inputs.begin(), last->inputs.end()), std::vector{x});
    EXPECT_EQ(std::ranges::count_if(graph.operations(),
                                    [&](const graph::Operation& operation) {
                                        return operation.results.front().number() >= 2;
                                    }),
              2);
}

}  // namespace
}  // namespace zel_codegen
