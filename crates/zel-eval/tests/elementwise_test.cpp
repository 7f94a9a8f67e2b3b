#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "eval_test_support.hpp"

namespace zel_eval_tests {
namespace {

using namespace zel_codegen::graph;

struct AddCase {
    std::string name;
    TensorShape left_shape;
    std::vector<float> left;
    TensorShape right_shape;
    std::vector<float> right;
    TensorShape result_shape;
    std::vector<float> result;
};

const AddCase add_cases[] = {
    {"same_shape", {2, 2}, {1, 2, 3, 4}, {2, 2}, {10, 20, 30, 40}, {2, 2}, {11, 22, 33, 44}},
    // A bias along the last axis, repeated for every row.
    {"row_bias", {2, 3}, {1, 2, 3, 4, 5, 6}, {3}, {10, 20, 30}, {2, 3}, {11, 22, 33, 14, 25, 36}},
    // A column against a row: every pair.
    {"column_and_row", {3, 1}, {1, 2, 3}, {1, 2}, {10, 20}, {3, 2}, {11, 21, 12, 22, 13, 23}},
    // The left operand repeats; a middle axis of 1 on the right one.
    {"middle_axis", {2}, {1, 2}, {2, 1, 2}, {10, 20, 30, 40}, {2, 1, 2}, {11, 22, 31, 42}},
    {"scalar", {}, {5}, {2, 2}, {1, 2, 3, 4}, {2, 2}, {6, 7, 8, 9}},
    {"both_scalars", {}, {5}, {}, {2}, {}, {7}},
    // An extent of 1 against 0 gives 0: nothing to add.
    {"empty", {2, 0}, {}, {1}, {7}, {2, 0}, {}},
};

// Failures name the case, not its bytes.
void PrintTo(const AddCase& c, std::ostream* out) {
    *out << c.name;
}

class AddCases : public testing::TestWithParam<AddCase> {};

TEST_P(AddCases, AddsWithBroadcasting) {
    const AddCase& c = GetParam();
    ComputeGraph graph;
    const ValueId left = *graph.host_input("left", c.left_shape);
    const ValueId right = *graph.host_input("right", c.right_shape);
    ASSERT_TRUE(graph.mark_output(*graph.add(left, right)).has_value());
    const std::vector<Tensor> outputs =
        run(graph, {tensor(c.left_shape, c.left), tensor(c.right_shape, c.right)});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].shape(), c.result_shape);
    EXPECT_EQ(values_of(outputs[0]), c.result);
}

INSTANTIATE_TEST_SUITE_P(Evaluate, AddCases, testing::ValuesIn(add_cases),
                         [](const auto& info) { return info.param.name; });

TEST(EvaluateGelu, IsTheErfFormAndAddingItToItselfDoublesIt) {
    // One graph: g = gelu(x) and g + g, against hand values of gelu; the kernel's accuracy over
    // the whole range is tested with the kernel.
    struct Case {
        float x;
        float gelu;
    };
    // At -5.57, 1 + erf(x / sqrt 2) is 2.5e-8: the tail, where it cancels.
    const Case cases[] = {
        {0, 0}, {1, 0.84134475f}, {-1, -0.15865525f}, {3, 2.9959503f}, {-5.57f, -7.0944837e-8f}};
    const std::uint32_t count = std::size(cases);
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {count});
    const ValueId gelu = *graph.gelu(x);
    ASSERT_TRUE(graph.mark_output(gelu).has_value());
    ASSERT_TRUE(graph.mark_output(*graph.add(gelu, gelu)).has_value());
    std::vector<float> in, once, twice;
    for (const Case& c : cases) {
        in.push_back(c.x);
        once.push_back(c.gelu);
        twice.push_back(2 * c.gelu);
    }
    const std::vector<Tensor> outputs = run(graph, {tensor({count}, in)});
    ASSERT_EQ(outputs.size(), 2u);
    expect_near_all(outputs[0].values(), once, 1e-6, 0);
    expect_near_all(outputs[1].values(), twice, 1e-6, 0);
}

TEST(EvaluateRelu, ZeroesWhatIsBelowZeroAndKeepsTheRest) {
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {7});
    ASSERT_TRUE(graph.mark_output(*graph.relu(x)).has_value());
    using limits = std::numeric_limits<float>;
    const std::vector<Tensor> outputs =
        run(graph, {tensor({7}, {-2, -0.0f, 0, 3, limits::quiet_NaN(), -limits::infinity(),
                                 limits::infinity()})});
    ASSERT_EQ(outputs.size(), 1u);
    // -0 is not below 0, and NaN is below nothing: both are kept, as PyTorch keeps them.
    std::vector<std::uint32_t> bits;
    for (const float value : outputs[0].values()) {
        bits.push_back(std::bit_cast<std::uint32_t>(value));
    }
    const std::vector<std::uint32_t> expected = {std::bit_cast<std::uint32_t>(0.0f),
                                                 std::bit_cast<std::uint32_t>(-0.0f),
                                                 std::bit_cast<std::uint32_t>(0.0f),
                                                 std::bit_cast<std::uint32_t>(3.0f),
                                                 std::bit_cast<std::uint32_t>(limits::quiet_NaN()),
                                                 std::bit_cast<std::uint32_t>(0.0f),
                                                 std::bit_cast<std::uint32_t>(limits::infinity())};
    EXPECT_EQ(bits, expected);
}

TEST(EvaluateView, SeesTheSameElementsUnderTheNewShapeWithoutACopy) {
    ComputeGraph graph;
    const ValueId x = *graph.host_input("x", {2, 3});
    const ValueId flat = *graph.view(x, {3, 2});
    ASSERT_TRUE(graph.mark_output(flat).has_value());
    const std::vector<float> elements = {1, 2, 3, 4, 5, 6};
    const Tensor input = *Tensor::view_of({2, 3}, elements);
    const std::vector<Tensor> outputs = run(graph, {input});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].shape(), (TensorShape{3, 2}));
    EXPECT_EQ(outputs[0].values().data(), elements.data());
    EXPECT_EQ(to_string(outputs[0]), "Tensor([3, 2], [[1, 2], [3, 4], [5, 6]])");
}

}  // namespace
}  // namespace zel_eval_tests
