#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <type_traits>
#include <utility>

#include "zel_codegen/small_vector.hpp"

namespace zel_codegen::graph {

// The extents of a shape. Shapes of rank 6 or less keep them inline.
using Extents = SmallVector<std::uint32_t, 6>;

// The shape of a tensor: its extents in axis order, the first extent belonging to the first axis.
// Any list is a shape: rank 0, extents of 0 and extents up to 4294967295 are all accepted. The
// extents are open to every user; copying a shape copies them.
class TensorShape {
  public:
    Extents extents;

    TensorShape() noexcept = default;
    TensorShape(std::initializer_list<std::uint32_t> extents) : extents(extents) {}
    TensorShape(Extents extents) noexcept : extents(std::move(extents)) {}

    // From any sequence of 32-bit extents: a std::vector, a std::array, a std::span, ...
    template <std::ranges::input_range Range>
    requires(std::is_same_v<std::ranges::range_value_t<Range>, std::uint32_t> &&
             !std::is_same_v<std::remove_cvref_t<Range>, TensorShape> &&
             !std::is_same_v<std::remove_cvref_t<Range>, Extents>) TensorShape(Range&& extents)
        : extents(std::ranges::begin(extents), std::ranges::end(extents)) {}

    template <std::input_iterator Iterator, std::sentinel_for<Iterator> Sentinel>
    TensorShape(Iterator first, Sentinel last) : extents(first, last) {}

    // The number of extents.
    std::uint64_t rank() const noexcept { return extents.size(); }

    // The number of elements: the product of the extents, 1 for rank 0, 0 when an extent is 0.
    // The product is exact and never wraps: when it does not fit in 64 bits, elements() throws
    // std::overflow_error and checked_elements() gives nothing. Below rank 3 it always fits.
    std::uint64_t elements() const;
    std::optional<std::uint64_t> checked_elements() const noexcept;

    // Same rank and the same extents in the same order. Shapes have no order.
    friend bool operator==(const TensorShape&, const TensorShape&) = default;
};

// Text form: TensorShape([2, 3, 4]); rank 0 reads TensorShape([]).
std::ostream& operator<<(std::ostream& out, const TensorShape& shape);
std::string to_string(const TensorShape& shape);

}  // namespace zel_codegen::graph
