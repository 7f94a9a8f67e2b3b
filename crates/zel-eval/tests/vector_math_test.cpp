#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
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

// 0.5 x (1 + erf(x / sqrt 2)) in double, through erfc so that nothing cancels; its error is far
// below a float's last place.
double exact_gelu(float x) {
    return 0.5 * x * std::erfc(-static_cast<double>(x) / std::sqrt(2.0));
}

// How many units in the last place of the float nearest `exact` lie between it and `value`; a
// subnormal's unit is the smallest subnormal.
double ulps(float value, double exact) {
    const double magnitude = std::abs(exact);
    const double unit = magnitude < 0x1p-126 ? 0x1p-149 : std::ldexp(1.0, std::ilogb(magnitude) - 23);
    return std::abs(value - exact) / unit;
}

// Every 509th float of all 2^32 bit patterns (both signs, subnormals, the largest) and every 61st
// of [-16.5, -0.5], the tail where erf cancels and the result runs down to subnormals.
std::vector<float> dense_floats() {
    std::vector<float> values;
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 509) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (std::isfinite(value)) {
            values.push_back(value);
        }
    }
    const std::uint32_t tail_end = std::bit_cast<std::uint32_t>(-16.5f);
    for (std::uint32_t bits = std::bit_cast<std::uint32_t>(-0.5f); bits < tail_end; bits += 61) {
        values.push_back(std::bit_cast<float>(bits));
    }
    return values;
}

TEST(VectorMath, GeluIsWithinFourUnitsInTheLastPlaceOfTheExactForm) {
    const std::vector<float> in = dense_floats();
    std::vector<float> out(in.size());
    for (const Build& build : builds()) {
        build.gelu(in.data(), out.data(), in.size());
        double worst = 0;
        std::size_t worst_at = 0;
        for (std::size_t index = 0; index < in.size(); ++index) {
            const double error = ulps(out[index], exact_gelu(in[index]));
            if (!(error <= worst)) {
                worst = error;
                worst_at = index;
            }
        }
        EXPECT_LE(worst, 4.0) << build.name << ": gelu(" << in[worst_at] << ") gave "
                              << out[worst_at] << ", not " << exact_gelu(in[worst_at]);
    }
}

TEST(VectorMath, GeluOfInfinitiesZerosAndNaN) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const float in[] = {infinity, -infinity, std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f};
    for (const Build& build : builds()) {
        float out[std::size(in)];
        build.gelu(in, out, std::size(in));
        EXPECT_EQ(out[0], infinity) << build.name;
        // The limit at -inf: -0.
        EXPECT_EQ(out[1], 0.0f) << build.name;
        EXPECT_TRUE(std::signbit(out[1])) << build.name;
        EXPECT_TRUE(std::isnan(out[2])) << build.name;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[3]), std::bit_cast<std::uint32_t>(0.0f));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[4]), std::bit_cast<std::uint32_t>(-0.0f));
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

TEST(VectorMath, ExponentialOfNaNIsNaN) {
    for (const Build& build : builds()) {
        std::vector<float> row = {0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f};
        EXPECT_TRUE(std::isnan(build.exp_shifted_sum(row.data(), row.size(), 0.0f))) << build.name;
        EXPECT_TRUE(std::isnan(row[1])) << build.name;
        EXPECT_EQ(row[0], 1.0f) << build.name;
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
