/*
 * Defines TensorShape's element count, its out-of-range refusal and its text form. operator<<
 * writes a shape as TensorShape([2, 3]), and to_string returns that same text through text_form.
 */
#include "zel_codegen/graph/tensor_shape.hpp"

#include <ostream>
#include <stdexcept>

#include "graph/mod/decimal.hpp"
#include "graph/mod/text_form.hpp"

namespace zel_codegen::graph {

// One pass without early exits: the wrapped product is kept going, and a zero anywhere decides the
// count as 0 even after an overflowing prefix.
std::optional<std::uint64_t> TensorShape::checked_elements() const noexcept {
    std::uint64_t count = 1;
    bool overflowed = false;
    bool has_zero = false;
    for (const std::uint32_t extent : extents) {
        // The builtin stores the wrapped product and reports overflow, and or-ing keeps the flag
        // set. For [65536, 65536, 65536, 65536, 0], the fourth extent overflows, yet the result is
        // 0.
        overflowed |= __builtin_mul_overflow(count, std::uint64_t{extent}, &count);
        has_zero |= extent == 0;
    }
    if (has_zero) {
        return 0;
    }
    if (overflowed) {
        return std::nullopt;
    }
    return count;
}

void TensorShape::extent_out_of_range(const std::string& extent, std::size_t position) {
    throw std::out_of_range("TensorShape: extent " + extent + " at position " +
                            std::to_string(position) + " is outside [0, 4294967295]");
}

std::uint64_t TensorShape::elements() const {
    // Only an overflow without any zero extent yields nullopt and reaches the throw.
    if (const std::optional<std::uint64_t> count = checked_elements()) {
        return *count;
    }
    throw std::overflow_error("TensorShape::elements: the element count exceeds 2^64 - 1");
}

std::ostream& operator<<(std::ostream& out, const TensorShape& shape) {
    out << "TensorShape([";
    // The separator is empty before the first extent, so a rank-0 shape prints TensorShape([]).
    const char* separator = "";
    for (const std::uint32_t extent : shape.extents) {
        out << separator;
        write_decimal(out, extent);
        separator = ", ";
    }
    return out << "])";
}

std::string to_string(const TensorShape& shape) {
    return text_form(shape);
}

}  // namespace zel_codegen::graph
