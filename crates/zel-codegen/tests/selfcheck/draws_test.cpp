#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "graph/tests/draws.hpp"
#include "graph/tests/random.hpp"

namespace zel_codegen::graph::tests {
namespace {

// The draws of a fixed seed are part of the program's contract: a failing iteration must be
// reproduced by the same seed on every compiler and platform.
TEST(Random, AFixedSeedGivesFixedDraws) {
    Random random(0x76696577);
    std::vector<std::uint64_t> draws;
    for (int i = 0; i < 3; ++i) {
        draws.push_back(random.next());
    }
    draws.push_back(random.u32_inclusive(2, 4096));
    draws.push_back(random.size_inclusive(0, 4));
    draws.push_back(random.u8_below(0, 3));
    draws.push_back(random.boolean());
    EXPECT_EQ(draws, (std::vector<std::uint64_t>{9353272786056411121u, 5182574483407474270u,
                                                 15730035589274048642u, 3333, 2, 2, 0}));
    EXPECT_EQ(random.unit_float(), 0x1.ba2364p-2f);
}

TEST(Random, BoundedDrawsReachBothEndsAndNothingBeyond) {
    Random random(1);
    std::uint32_t low = 128;
    std::uint32_t high = 1;
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t extent = dimension(random);
        low = std::min(low, extent);
        high = std::max(high, extent);
        const float unit = random.unit_float();
        ASSERT_TRUE(unit >= 0.0f && unit < 1.0f) << unit;
        ASSERT_LT(random.u8_below(0, 3), 3);
    }
    EXPECT_EQ(low, 1u);
    EXPECT_EQ(high, 128u);
}

TEST(Random, TheFullSizeRangeTakesARawDraw) {
    Random random(5);
    Random twin(5);
    EXPECT_EQ(random.size_inclusive(0, SIZE_MAX), twin.next());
}

// How many raw draws a call made: advance a twin generator until it is level again.
template <class Draw>
int draws_made(std::uint64_t seed, Draw draw) {
    Random random(seed);
    draw(random);
    const std::uint64_t after = random.next();
    Random twin(seed);
    for (int made = 0; made < 64; ++made) {
        Random probe = twin;
        if (probe.next() == after) {
            return made;
        }
        twin.next();
    }
    return -1;
}

TEST(BroadcastBatch, OperandAxesAreTheOutputOrOneAndTheDrawCountFollowsTheRank) {
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        Random random(seed);
        const BatchTriple batch = broadcast_batch(random);
        const std::size_t rank = batch.output.size();
        ASSERT_LE(rank, 4u);
        ASSERT_EQ(batch.left.size(), rank);
        ASSERT_EQ(batch.right.size(), rank);
        for (std::size_t axis = 0; axis < rank; ++axis) {
            const std::uint32_t extent = batch.output[axis];
            EXPECT_TRUE(extent >= 1 && extent <= 128);
            EXPECT_EQ(std::max(batch.left[axis], batch.right[axis]), extent);
            EXPECT_TRUE(batch.left[axis] == extent || batch.left[axis] == 1);
            EXPECT_TRUE(batch.right[axis] == extent || batch.right[axis] == 1);
        }
        // Any draw fits in one raw draw here, except a rejected one, which is rare enough not to
        // happen for these seeds.
        EXPECT_EQ(draws_made(seed, broadcast_batch), static_cast<int>(1 + 2 * rank)) << seed;
    }
}

}  // namespace
}  // namespace zel_codegen::graph::tests
