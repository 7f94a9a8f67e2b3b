#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "eval_test_support.hpp"

namespace zel_eval_tests {
namespace {

using zel_codegen::eval::EvalErrorKind;

TEST(Tensor, ViewsTheCallersBufferAndOwnsCopies) {
    std::vector<float> buffer = {1, 2, 3, 4, 5, 6};
    const Tensor view = *Tensor::view_of({2, 3}, buffer);
    EXPECT_FALSE(view.owns_values());
    EXPECT_EQ(view.values().data(), buffer.data());

    const Tensor copy = *Tensor::from_values({3, 2}, buffer);
    EXPECT_TRUE(copy.owns_values());
    EXPECT_NE(copy.values().data(), buffer.data());
    buffer[0] = 9;
    EXPECT_EQ(copy.values()[0], 1);
    EXPECT_EQ(view.values()[0], 9);

    const Tensor zeros = *Tensor::zeros({2, 0, 3});
    EXPECT_TRUE(zeros.values().empty());
    EXPECT_EQ(values_of(*Tensor::zeros({2})), (std::vector<float>{0, 0}));
}

TEST(Tensor, RefusesABufferOfTheWrongLength) {
    const std::vector<float> five(5);
    for (const auto& made : {Tensor::view_of({2, 3}, five), Tensor::from_values({2, 3}, five)}) {
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().kind, EvalErrorKind::BufferLength);
        EXPECT_EQ(made.error().message, "a buffer of 5 elements for shape [2, 3], which has 6");
    }
    const auto huge = Tensor::zeros({4294967295u, 4294967295u, 2});
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().kind, EvalErrorKind::TooLarge);
    EXPECT_EQ(huge.error().message,
              "a tensor of shape [4294967295, 4294967295, 2] has too many elements");
}

TEST(Tensor, PrintsSmallTensorsWholeAndLargeOnesByCount) {
    struct Case {
        Tensor tensor;
        const char* text;
    };
    const Case cases[] = {
        {tensor({2, 2}, {1, 2.5f, -3, 0.1f}), "Tensor([2, 2], [[1, 2.5], [-3, 0.1]])"},
        {tensor({}, {7}), "Tensor([], 7)"},
        {tensor({2, 0}, {}), "Tensor([2, 0], [[], []])"},
        {tensor({1, 2, 1}, {1e-20f, 3e38f}), "Tensor([1, 2, 1], [[[1e-20], [3e+38]]])"},
        {*Tensor::zeros({512, 512}), "Tensor([512, 512], 262144 elements)"},
        {Tensor(), "Tensor([], no elements)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_string(c.tensor), c.text);
        std::ostringstream out;
        out << c.tensor;
        EXPECT_EQ(out.str(), c.text);
    }
}

}  // namespace
}  // namespace zel_eval_tests
