/*
 * Pins the shuffle to exact outputs: the first values SplitMix64 gives for seed 0, and the
 * permutations shuffle_cases gives eight cases under three seeds. A seed therefore reproduces one
 * order on every platform.
 */
#include "shuffle.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zel_harness::detail {
namespace {

TEST(Shuffle, TheGeneratorFollowsItsPublishedSequence) {
    SplitMix64 generator(0);
    EXPECT_EQ(generator.next(), 0xe220a8397b1dcdafu);
    EXPECT_EQ(generator.next(), 0x6e789e6aa1b965f4u);
    EXPECT_EQ(generator.next(), 0x06c45d188009454fu);
}

TEST(Shuffle, ASeedPicksTheSameOrderEverywhere) {
    // Orders worked out apart from this code, from the generator's definition alone.
    struct Order {
        std::uint64_t seed;
        std::vector<std::size_t> order;
    };
    // Each order[i] is the original index of the case that ends at position i. For seed 0, the
    // case at index 0 lands third. The largest 64-bit seed is included.
    const Order cases[] = {
        {0, {2, 5, 0, 3, 4, 6, 1, 7}},
        {42, {3, 1, 6, 2, 4, 0, 7, 5}},
        {18446744073709551615u, {7, 3, 5, 4, 2, 6, 1, 0}},
    };
    // Default descriptors serve only as distinct addresses. Each case's original index is
    // recovered below as its pointer's offset from descriptors.
    CaseDescriptor descriptors[8];
    for (const Order& expected : cases) {
        std::vector<SelectedCase> selected;
        for (const CaseDescriptor& descriptor : descriptors) {
            selected.push_back({&descriptor, Disposition::run, std::nullopt});
        }
        shuffle_cases(selected, expected.seed);
        std::vector<std::size_t> order;
        for (const SelectedCase& picked : selected) {
            order.push_back(static_cast<std::size_t>(picked.descriptor - descriptors));
        }
        EXPECT_EQ(order, expected.order) << "seed " << expected.seed;
    }
}

}  // namespace
}  // namespace zel_harness::detail
