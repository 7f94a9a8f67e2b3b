#include "graph/mod/element_count.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace zel_codegen::graph {
namespace {

// The exact product of nonzero extents as base-2^32 digits, least significant first, with no
// leading zero digit, so equal products have equal digits.
std::vector<std::uint32_t> exact_product(const Extents& extents) {
    std::vector<std::uint32_t> digits{1};
    for (const std::uint32_t extent : extents) {
        std::uint64_t carry = 0;
        for (std::uint32_t& digit : digits) {
            const std::uint64_t product = std::uint64_t{digit} * extent + carry;
            digit = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        if (carry != 0) {
            digits.push_back(static_cast<std::uint32_t>(carry));
        }
    }
    return digits;
}

}  // namespace

bool same_element_count(const TensorShape& left, const TensorShape& right) {
    const std::optional<std::uint64_t> left_count = left.checked_elements();
    const std::optional<std::uint64_t> right_count = right.checked_elements();
    if (left_count || right_count) {
        return left_count == right_count;
    }
    // Neither count fits in 64 bits, so neither shape has an extent of 0.
    return exact_product(left.extents) == exact_product(right.extents);
}

}  // namespace zel_codegen::graph
