#pragma once

#include <cstdint>
#include <span>

#include "selection.hpp"

namespace zel_harness::detail {

// A small generator whose sequence depends on its 64-bit seed alone, so that a seed gives the
// same order of cases on every platform and with every standard library.
class SplitMix64 {
  public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next();
    // A number in [0, bound), every one equally likely; `bound` must be positive.
    std::uint64_t below(std::uint64_t bound);

  private:
    std::uint64_t state_;
};

// Puts `cases` into the order that `seed` picks.
void shuffle_cases(std::span<SelectedCase> cases, std::uint64_t seed);

// A seed for --shuffle without --shuffle-seed: the wall clock in nanoseconds.
std::uint64_t seed_from_clock();

}  // namespace zel_harness::detail
