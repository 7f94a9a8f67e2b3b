/*
 * Tests how a Tensor is made and printed. view_of shares the caller's buffer, while from_values
 * and zeros hold storage of their own. A buffer of the wrong length, or a shape whose element
 * count is too large, is refused with a typed error and message. Printing writes the values as
 * nested lists only while both the elements and the lists stay within 64; past that it writes just
 * the element count. The last test streams a tensor of a million axes into a recording streambuf,
 * which shows the text arrives in small pieces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "eval_test_support.hpp"

namespace zel_eval_tests {
namespace {

using zel_codegen::eval::EvalErrorKind;
using zel_codegen::graph::TensorShape;

TEST(Tensor, ViewsTheCallersBufferAndOwnsCopies) {
    std::vector<float> buffer = {1, 2, 3, 4, 5, 6};
    // The view keeps the address of `buffer`, so `buffer` must outlive it; 6 values match the 2 *
    // 3 elements of shape [2, 3].
    const Tensor view = *Tensor::view_of({2, 3}, buffer);
    EXPECT_FALSE(view.owns_values());
    EXPECT_EQ(view.values().data(), buffer.data());

    // Only the element count has to match: [3, 2] also has 6 elements, so the same buffer is
    // accepted and copied.
    const Tensor copy = *Tensor::from_values({3, 2}, buffer);
    EXPECT_TRUE(copy.owns_values());
    EXPECT_NE(copy.values().data(), buffer.data());
    // Changing the buffer after both tensors exist shows which one shares it: the view now reads
    // 9, the copy still reads 1.
    buffer[0] = 9;
    EXPECT_EQ(copy.values()[0], 1);
    EXPECT_EQ(view.values()[0], 9);

    // An axis of 0 makes the count 2 * 0 * 3 = 0, so there are no values at all.
    const Tensor zeros = *Tensor::zeros({2, 0, 3});
    EXPECT_TRUE(zeros.values().empty());
    EXPECT_EQ(values_of(*Tensor::zeros({2})), (std::vector<float>{0, 0}));
}

TEST(Tensor, RefusesABufferOfTheWrongLength) {
    const std::vector<float> five(5);
    // Both factories check the length the same way and report the same kind and message.
    for (const auto& made : {Tensor::view_of({2, 3}, five), Tensor::from_values({2, 3}, five)}) {
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().kind, EvalErrorKind::BufferLength);
        EXPECT_EQ(made.error().message, "a buffer of 5 elements for shape [2, 3], which has 6");
    }
    // The first two extents multiply to 2^64 - 2^33 + 1, which still fits in 64 bits; doubling it
    // does not, and zeros reports TooLarge.
    const auto huge = Tensor::zeros({4294967295u, 4294967295u, 2});
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().kind, EvalErrorKind::TooLarge);
    EXPECT_EQ(huge.error().message,
              "a tensor of shape [4294967295, 4294967295, 2] has too many elements");
}

// `count` copies of `item`, separated by ", ".
std::string repeated(const std::string& item, std::size_t count) {
    // Example: repeated("0", 3) is "0, 0, 0"; a count of 0 gives an empty string.
    std::string text;
    for (std::size_t copy = 0; copy < count; ++copy) {
        text += copy == 0 ? item : ", " + item;
    }
    return text;
}

// A shape of `rank` extents of 1, then one of 0 when `empty`; and its text.
TensorShape ones(std::size_t rank, bool empty = false) {
    // Extents of 1 keep the element count at 1 (or 0 with `empty`) at any rank, so only the number
    // of axes and lists grows.
    std::vector<std::uint32_t> extents(rank, 1);
    if (empty) {
        extents.push_back(0);
    }
    return TensorShape(extents);
}

std::string ones_text(std::size_t rank, bool empty = false) {
    // Matches the printed shape, e.g. ones_text(2, true) is "[1, 1, 0]".
    return "[" + repeated("1", rank) + (empty ? ", 0]" : "]");
}

TEST(Tensor, PrintsSmallTensorsWholeAndLargeOnesByCount) {
    struct Case {
        Tensor tensor;
        std::string text;
    };
    const Case cases[] = {
        {tensor({2, 2}, {1, 2.5f, -3, 0.1f}), "Tensor([2, 2], [[1, 2.5], [-3, 0.1]])"},
        {tensor({}, {7}), "Tensor([], 7)"},
        {tensor({1, 2, 1}, {1e-20f, 3e38f}), "Tensor([1, 2, 1], [[[1e-20], [3e+38]]])"},
        {Tensor(), "Tensor([], no elements)"},
        // 64 elements print, 65 do not.
        {*Tensor::zeros({8, 8}),
         "Tensor([8, 8], [" + repeated("[" + repeated("0", 8) + "]", 8) + "])"},
        {*Tensor::zeros({65}), "Tensor([65], 65 elements)"},
        {*Tensor::zeros({512, 512}), "Tensor([512, 512], 262144 elements)"},
        // The lists of an empty tensor count too: 1 + 63 of them print, 1 + 64 do not; those
        // past an axis of 0 are none.
        {*Tensor::zeros({2, 0}), "Tensor([2, 0], [[], []])"},
        {*Tensor::zeros({0, 4294967295u}), "Tensor([0, 4294967295], [])"},
        {*Tensor::zeros({63, 0}), "Tensor([63, 0], [" + repeated("[]", 63) + "])"},
        {*Tensor::zeros({64, 0}), "Tensor([64, 0], 0 elements)"},
        {*Tensor::zeros({100000000, 0}), "Tensor([100000000, 0], 0 elements)"},
        // Rank 64 of extents 1 is 64 lists; rank 65 is one more.
        {*Tensor::zeros(ones(64)), "Tensor(" + ones_text(64) + ", " + std::string(64, '[') + "0" +
                                       std::string(64, ']') + ")"},
        {*Tensor::zeros(ones(65)), "Tensor(" + ones_text(65) + ", 1 element)"},
        {*Tensor::zeros(ones(1000, true)), "Tensor(" + ones_text(1000, true) + ", 0 elements)"},
    };
    // The same text is expected both from to_string and from operator<<.
    for (const Case& c : cases) {
        EXPECT_EQ(to_string(c.tensor), c.text);
        std::ostringstream out;
        out << c.tensor;
        EXPECT_EQ(out.str(), c.text);
    }
}

// Records the largest piece written to it at once.
class PieceSizes : public std::streambuf {
  public:
    // The most bytes handed over in one call; total sums them all.
    std::streamsize largest = 0;
    std::streamsize total = 0;

  protected:
    // Drops the bytes and reports every one written, so the stream never sees a failed write.
    std::streamsize xsputn(const char*, std::streamsize count) override {
        largest = std::max(largest, count);
        total += count;
        return count;
    }
    // No put area is ever set, so each single character the stream puts arrives here and counts as
    // a piece of 1.
    int_type overflow(int_type character) override { return xsputn(nullptr, 1), character; }
};

TEST(Tensor, StreamsItsTextWithoutRecursionOrAWholeCopy) {
    // A million axes: no walk over them recurses, and the text reaches the stream in small pieces:
    // "Tensor(", three bytes per extent ("[1" and ", 1" ... "]"), and ", 1 element)".
    constexpr std::size_t rank = 1000000;
    PieceSizes pieces;
    std::ostream out(&pieces);
    out << *Tensor::zeros(ones(rank));
    // "Tensor(" is 7 bytes, "[1" plus ", 1" per later axis plus "]" is 3 per axis, and ", 1
    // element)" is 12: 7 + 3,000,000 + 12.
    EXPECT_EQ(pieces.total, static_cast<std::streamsize>(7 + 3 * rank + 12));
    // A cap of 32 bytes rules out the shape's text, millions of bytes long, reaching the stream in
    // one piece.
    EXPECT_LE(pieces.largest, 32);
}

}  // namespace
}  // namespace zel_eval_tests
