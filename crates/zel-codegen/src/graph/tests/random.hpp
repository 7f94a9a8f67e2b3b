#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace zel_codegen::graph::tests {

// The property checks' generator: xoshiro256** seeded through splitmix64. Every draw is defined by
// integer arithmetic alone, so a seed gives the same draws on every compiler and platform, and
// every bounded draw is exactly uniform (rejection, never a bare modulo).
class Random {
  public:
    explicit Random(std::uint64_t seed) {
        for (std::uint64_t& word : state_) {
            seed += 0x9e3779b97f4a7c15;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
            z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
            word = z ^ (z >> 31);
        }
    }

    // Uniform over [low, high]; requires low <= high.
    std::uint32_t u32_inclusive(std::uint32_t low, std::uint32_t high) {
        return static_cast<std::uint32_t>(low + below(std::uint64_t{high} - low + 1));
    }

    // Uniform over [low, high]; requires low <= high. The full range of the type is allowed.
    std::size_t size_inclusive(std::size_t low, std::size_t high) {
        const std::uint64_t span = std::uint64_t{high} - low;
        if (span == std::numeric_limits<std::uint64_t>::max()) {
            return static_cast<std::size_t>(next());
        }
        return static_cast<std::size_t>(low + below(span + 1));
    }

    // Uniform over [low, end); requires low < end.
    std::uint8_t u8_below(std::uint8_t low, std::uint8_t end) {
        return static_cast<std::uint8_t>(low + below(std::uint64_t{end} - low));
    }

    bool boolean() { return (next() >> 63) != 0; }

    // Uniform over the 2^24 multiples of 2^-24 in [0, 1): exact in single precision.
    float unit_float() {
        return static_cast<float>(next() >> 40) * (1.0f / static_cast<float>(1u << 24));
    }

    std::uint64_t next() {
        const std::uint64_t result = rotate_left(state_[1] * 5, 7) * 9;
        const std::uint64_t shifted = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= shifted;
        state_[3] = rotate_left(state_[3], 45);
        return result;
    }

  private:
    static std::uint64_t rotate_left(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    // Uniform over [0, bound) for bound >= 1: the high word of a 64x64-bit product, rejecting the
    // few low words that would favour some results.
    std::uint64_t below(std::uint64_t bound) {
        unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
        auto low = static_cast<std::uint64_t>(product);
        if (low < bound) {
            const std::uint64_t threshold = (0 - bound) % bound;
            while (low < threshold) {
                product = static_cast<unsigned __int128>(next()) * bound;
                low = static_cast<std::uint64_t>(product);
            }
        }
        return static_cast<std::uint64_t>(product >> 64);
    }

    std::uint64_t state_[4]{};
};

}  // namespace zel_codegen::graph::tests
