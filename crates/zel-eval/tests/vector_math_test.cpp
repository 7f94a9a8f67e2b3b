#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "eval_test_support.hpp"

// Both builds of the kernels, called directly: the one the library picks and the other.
namespace zel_codegen::eval::vector_math::generic {
#include "vector_math_declarations.inc"
}
namespace zel_codegen::eval::vector_math::avx2 {
#include "vector_math_declarations.inc"
}

namespace zel_eval_tests {
namespace {

namespace vm = zel_codegen::eval::vector_math;

struct Build {
    const char* name;
    float (*maximum)(const float*, std::size_t) noexcept;
    float (*exp_shifted_sum)(float*, std::size_t, float) noexcept;
    void (*gelu)(const float*, float*, std::size_t) noexcept;
};

std::vector<Build> builds() {
    std::vector<Build> available = {
        {"generic", vm::generic::maximum, vm::generic::exp_shifted_sum, vm::generic::gelu}};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        available.push_back({"avx2", vm::avx2::maximum, vm::avx2::exp_shifted_sum, vm::avx2::gelu});
    }
    return available;
}

// -12 to 12 in steps of 1/512: both signs, the tails and the region near 0.
std::vector<float> sweep() {
    std::vector<float> values;
    for (float value = -12.0f; value <= 12.0f; value += 1.0f / 512) {
        values.push_back(value);
    }
    return values;
}

TEST(VectorMath, GeluIsTheErfFormToWithinAFewUnitsInTheLastPlace) {
    const std::vector<float> in = sweep();
    for (const Build& build : builds()) {
        std::vector<float> out(in.size());
        build.gelu(in.data(), out.data(), in.size());
        for (std::size_t index = 0; index < in.size(); ++index) {
            const double x = in[index];
            const double exact = 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
            ASSERT_NEAR(out[index], exact, 1e-6 * std::max(1.0, std::abs(exact)))
                << build.name << " at " << x;
        }
    }
}

TEST(VectorMath, ExponentialsAndTheirSumAreCloseToExact) {
    // Shifted by 3, the arguments run from -15 to 9, then 88.5, near the largest float's
    // logarithm; below -87.3 they give 0, as at -100.
    std::vector<float> arguments = sweep();
    arguments.push_back(91.5f);
    arguments.push_back(-97.0f);
    for (const Build& build : builds()) {
        std::vector<float> row = arguments;
        const float sum = build.exp_shifted_sum(row.data(), row.size(), 3.0f);
        double exact_sum = 0;
        for (std::size_t index = 0; index < row.size(); ++index) {
            const double exact =
                index + 1 == row.size() ? 0.0 : std::exp(double{arguments[index]} - 3);
            exact_sum += exact;
            ASSERT_NEAR(row[index], exact, 3e-7 * exact)
                << build.name << " at " << arguments[index];
        }
        EXPECT_NEAR(sum, exact_sum, 1e-6 * exact_sum) << build.name;
    }
}

TEST(VectorMath, MaximumFindsTheLargestAtAnyPosition) {
    for (const Build& build : builds()) {
        for (const std::size_t length : {1u, 15u, 16u, 17u, 100u}) {
            for (std::size_t position = 0; position < length; ++position) {
                std::vector<float> row = random_values(length, length);
                row[position] = 2.0f;
                ASSERT_EQ(build.maximum(row.data(), row.size()), 2.0f)
                    << build.name << " length " << length << " position " << position;
            }
        }
    }
}

}  // namespace
}  // namespace zel_eval_tests
