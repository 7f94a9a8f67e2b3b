/*
 * Produces a shuffled order of cases from one 64-bit seed. SplitMix64 advances its state and mixes
 * it into each draw, below turns draws into unbiased indices, and shuffle_cases swaps from the end
 * backwards. seed_from_clock supplies the seed when none is stated.
 */
#include "shuffle.hpp"

#include <chrono>
#include <utility>

namespace zel_harness::detail {

std::uint64_t SplitMix64::next() {
    state_ += 0x9e3779b97f4a7c15u;
    std::uint64_t mixed = state_;
    mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebu;
    return mixed ^ (mixed >> 31);
}

std::uint64_t SplitMix64::below(std::uint64_t bound) {
    // Draws under `threshold` (2^64 mod bound) are the surplus that would favour small results;
    // drawing again instead keeps every result equally likely.
    const std::uint64_t threshold = (0 - bound) % bound;
    for (;;) {
        const std::uint64_t draw = next();
        if (draw >= threshold) {
            return draw % bound;
        }
    }
}

void shuffle_cases(std::span<SelectedCase> cases, std::uint64_t seed) {
    SplitMix64 generator(seed);
    // With three cases, index 2 swaps with below(3), then index 1 with below(2), and the loop
    // stops, so below never gets a bound under 2.
    for (std::size_t last = cases.size(); last > 1; --last) {
        std::swap(cases[last - 1], cases[generator.below(last)]);
    }
}

std::uint64_t seed_from_clock() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace zel_harness::detail
