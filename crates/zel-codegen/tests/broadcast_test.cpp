/*
 * Table tests for broadcast over two extent lists, each run in both argument orders and compared
 * through the text form of a shape or a GraphError. Axes align from the end, and a missing leading
 * axis acts as 1. An extent of 1 takes the other side's extent. A refusal names the first
 * incompatible pair counted from the outermost axis, with the left operand's extent first.
 */
#include "zel_codegen/graph/broadcast.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel_codegen::graph {
namespace {

using Extents32 = std::vector<std::uint32_t>;

// The broadcast extents as a shape's text form, or the error's text form.
std::string broadcast_text(const Extents32& left, const Extents32& right) {
    auto result = broadcast(left, right);
    // Both outcomes become strings, so one comparison covers results and refusals alike.
    return result ? to_string(TensorShape(std::move(*result))) : to_string(result.error());
}

TEST(Broadcast, AlignsTrailingAxesAndStretchesExtentsOfOne) {
    struct Case {
        Extents32 left;
        Extents32 right;
        TensorShape result;
    };
    const Case cases[] = {
        {{}, {}, {}},
        {{}, {4, 5}, {4, 5}},
        {{5, 1}, {3}, {5, 3}},
        {{1, 4}, {3, 1}, {3, 4}},
        {{2, 1, 6}, {7, 6}, {2, 7, 6}},
        {{1}, {1}, {1}},
        {{1}, {}, {1}},
        {{0}, {0}, {0}},
        // An extent of 1 stretches to the other extent, 0 included: 1 element against 0 is 0.
        {{0}, {1}, {0}},
        {{1, 0}, {3, 1}, {3, 0}},
        {{4294967295}, {1}, {4294967295}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_string(c.result));
        EXPECT_EQ(broadcast_text(c.left, c.right), to_string(c.result));
        // Swapping the operands must give the same shape.
        EXPECT_EQ(broadcast_text(c.right, c.left), to_string(c.result));
    }
}

TEST(Broadcast, NamesTheLeadingIncompatiblePairLeftExtentFirst) {
    struct Case {
        Extents32 left;
        Extents32 right;
        std::uint32_t named_left;
        std::uint32_t named_right;
    };
    const Case cases[] = {
        {{2, 3}, {4, 5}, 2, 4},
        {{1, 3}, {4, 5}, 3, 5},
        {{7, 2, 3}, {3, 3}, 2, 3},
        {{0}, {2}, 0, 2},
        {{4294967295}, {4294967294}, 4294967295, 4294967294},
    };
    const auto refusal = [](std::uint32_t left, std::uint32_t right) {
        return "InvalidShape(\"dimensions " + std::to_string(left) + " and " +
               std::to_string(right) + " cannot be broadcast\")";
    };
    // Pins the message format once, so the helper cannot drift from the real text.
    EXPECT_EQ(refusal(2, 4), R"(InvalidShape("dimensions 2 and 4 cannot be broadcast"))");
    for (const Case& c : cases) {
        SCOPED_TRACE(refusal(c.named_left, c.named_right));
        EXPECT_EQ(broadcast_text(c.left, c.right), refusal(c.named_left, c.named_right));
        // With the operands swapped, the named pair is swapped too.
        EXPECT_EQ(broadcast_text(c.right, c.left), refusal(c.named_right, c.named_left));
    }
}

}  // namespace
}  // namespace zel_codegen::graph
