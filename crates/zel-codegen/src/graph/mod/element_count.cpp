#include "graph/mod/element_count.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace zel_codegen::graph {
namespace {

// Factoring an extent costs a bounded number of steps whatever its value, so comparing two shapes
// by the prime factors of their counts takes time in proportion to their ranks (and a sort), where
// multiplying the exact counts out would take time in proportion to the square of the rank.

std::uint32_t power_mod(std::uint64_t base, std::uint32_t exponent, std::uint32_t modulus) {
    std::uint64_t result = 1;
    base %= modulus;
    for (; exponent != 0; exponent >>= 1) {
        if ((exponent & 1) != 0) {
            result = result * base % modulus;
        }
        base = base * base % modulus;
    }
    return static_cast<std::uint32_t>(result);
}

// Miller-Rabin with the bases 2, 7 and 61, which decide primality exactly below 2^32. Requires an
// odd `number` above 61.
bool is_prime(std::uint32_t number) {
    const std::uint32_t odd_part = (number - 1) >> std::countr_zero(number - 1);
    for (const std::uint32_t base : {2u, 7u, 61u}) {
        std::uint64_t power = power_mod(base, odd_part, number);
        if (power == 1 || power == number - 1) {
            continue;
        }
        bool witness = true;
        for (std::uint32_t exponent = odd_part; exponent != number - 1 && witness; exponent *= 2) {
            power = power * power % number;
            witness = power != number - 1;
        }
        if (witness) {
            return false;
        }
    }
    return true;
}

std::uint64_t distance(std::uint64_t left, std::uint64_t right) {
    return left > right ? left - right : right - left;
}

// A proper divisor of an odd composite `number` with no factor below 64, by Pollard's rho method in
// Brent's form, one gcd for every batch of steps: each pseudo-random sequence x -> x^2 + c either
// finds one or is replaced by the next. Expected steps: about the square root of the smallest
// prime factor, so at most a few hundred.
std::uint32_t proper_divisor(std::uint32_t number) {
    constexpr std::uint64_t batch = 32;
    const std::uint64_t modulus = number;
    for (std::uint64_t increment = 1;; ++increment) {
        const auto step = [&](std::uint64_t x) { return (x * x + increment) % modulus; };
        std::uint64_t anchor = 2;
        std::uint64_t runner = 2;
        std::uint64_t batch_start = 2;
        std::uint64_t divisor = 1;
        for (std::uint64_t length = 1; divisor == 1; length *= 2) {
            anchor = runner;
            for (std::uint64_t done = 0; done < length && divisor == 1; done += batch) {
                batch_start = runner;
                std::uint64_t product = 1;
                for (std::uint64_t taken = 0; taken < batch && done + taken < length; ++taken) {
                    runner = step(runner);
                    product = product * distance(anchor, runner) % modulus;
                }
                divisor = std::gcd(product, modulus);
            }
        }
        // The batch multiplied in every factor at once: find the first step that meets one.
        if (divisor == modulus) {
            do {
                batch_start = step(batch_start);
                divisor = std::gcd(distance(anchor, batch_start), modulus);
            } while (divisor == 1);
        }
        if (divisor != modulus) {
            return static_cast<std::uint32_t>(divisor);
        }
    }
}

constexpr std::array<std::uint32_t, 17> small_odd_primes{3,  5,  7,  11, 13, 17, 19, 23, 29,
                                                         31, 37, 41, 43, 47, 53, 59, 61};

// Appends the prime factors of `extent` (at least 1), with multiplicity, to `primes`.
void append_prime_factors(std::uint32_t extent, std::vector<std::uint32_t>& primes) {
    const int twos = std::countr_zero(extent);
    primes.insert(primes.end(), static_cast<std::size_t>(twos), 2);
    extent >>= twos;
    for (const std::uint32_t prime : small_odd_primes) {
        while (extent % prime == 0) {
            primes.push_back(prime);
            extent /= prime;
        }
    }
    // What remains has only factors above 64, so at most five of them.
    std::array<std::uint32_t, 6> pending{extent};
    std::size_t count = extent == 1 ? 0 : 1;
    while (count != 0) {
        const std::uint32_t number = pending[--count];
        if (number < 64 * 64 || is_prime(number)) {
            primes.push_back(number);
        } else {
            const std::uint32_t divisor = proper_divisor(number);
            pending[count++] = divisor;
            pending[count++] = number / divisor;
        }
    }
}

// The product of `extents`, none of which is 0, as its prime factors in ascending order, each with
// its exponent. Each distinct extent is factored once, however often it occurs.
std::vector<std::pair<std::uint32_t, std::uint64_t>> prime_factorization(const Extents& extents) {
    std::vector<std::uint32_t> sorted(extents.begin(), extents.end());
    std::ranges::sort(sorted);
    std::vector<std::pair<std::uint32_t, std::uint64_t>> factors;
    std::vector<std::uint32_t> primes;
    for (auto run = sorted.begin(); run != sorted.end();) {
        const auto run_end = std::ranges::upper_bound(run, sorted.end(), *run);
        primes.clear();
        append_prime_factors(*run, primes);
        for (const std::uint32_t prime : primes) {
            factors.emplace_back(prime, static_cast<std::uint64_t>(run_end - run));
        }
        run = run_end;
    }
    std::ranges::sort(factors);
    // Sum the exponents of each prime into its first entry.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> merged;
    for (const auto& [prime, exponent] : factors) {
        if (!merged.empty() && merged.back().first == prime) {
            merged.back().second += exponent;
        } else {
            merged.emplace_back(prime, exponent);
        }
    }
    return merged;
}

}  // namespace

bool same_element_count(const TensorShape& left, const TensorShape& right) {
    const std::optional<std::uint64_t> left_count = left.checked_elements();
    const std::optional<std::uint64_t> right_count = right.checked_elements();
    if (left_count || right_count) {
        return left_count == right_count;
    }
    // Neither count fits in 64 bits, so neither shape has an extent of 0, and the products are
    // equal exactly when their prime factors are.
    return prime_factorization(left.extents) == prime_factorization(right.extents);
}

}  // namespace zel_codegen::graph
