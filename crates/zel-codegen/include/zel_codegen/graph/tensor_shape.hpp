#pragma once

#include <concepts>
#include <cstddef>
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

// The integer types extents may be given in: every integer type but bool and the character types.
template <class T>
concept extent_integer = std::integral<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                         !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
                         !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;

// The shape of a tensor: its extents in axis order, the first extent belonging to the first axis.
// Any list is a shape: rank 0, extents of 0 and extents up to 4294967295 are all accepted. The
// extents are open to every user; copying a shape copies them.
class TensorShape {
  public:
    Extents extents;

    TensorShape() noexcept = default;
    TensorShape(std::initializer_list<std::uint32_t> extents) : extents(extents) {}
    TensorShape(Extents extents) noexcept : extents(std::move(extents)) {}

    // From any sequence of integers, signed or unsigned: a std::vector<int>, a std::array of
    // std::size_t, a std::span<const std::uint32_t>, a pair of iterators, ... An extent below 0 or
    // above 4294967295 is not narrowed: it throws std::out_of_range naming the extent and its
    // position from 0, as in "TensorShape: extent -1 at position 2 is outside [0, 4294967295]".
    template <std::ranges::input_range Range>
    requires(extent_integer<std::ranges::range_value_t<Range>> &&
             !std::is_same_v<std::remove_cvref_t<Range>, TensorShape> &&
             !std::is_same_v<std::remove_cvref_t<Range>, Extents>) TensorShape(Range&& extents)
        : TensorShape(std::ranges::begin(extents), std::ranges::end(extents)) {}

    template <std::input_iterator Iterator, std::sentinel_for<Iterator> Sentinel>
    requires extent_integer<std::iter_value_t<Iterator>> TensorShape(Iterator first,
                                                                     Sentinel last) {
        using Integer = std::iter_value_t<Iterator>;
        if constexpr (std::is_same_v<Integer, std::uint32_t>) {
            extents = Extents(first, last);
        } else {
            if constexpr (std::forward_iterator<Iterator>) {
                extents.reserve(static_cast<std::size_t>(std::ranges::distance(first, last)));
            }
            for (; first != last; ++first) {
                const Integer extent = *first;
                if (!std::in_range<std::uint32_t>(extent)) {
                    extent_out_of_range(std::to_string(extent), extents.size());
                }
                extents.push_back(static_cast<std::uint32_t>(extent));
            }
        }
    }

    // The number of extents.
    std::uint64_t rank() const noexcept { return extents.size(); }

    // The number of elements: the product of the extents, 1 for rank 0, 0 when an extent is 0.
    // The product is exact and never wraps: when it does not fit in 64 bits, elements() throws
    // std::overflow_error and checked_elements() gives nothing. Below rank 3 it always fits.
    std::uint64_t elements() const;
    std::optional<std::uint64_t> checked_elements() const noexcept;

    // Same rank and the same extents in the same order. Shapes have no order.
    friend bool operator==(const TensorShape&, const TensorShape&) = default;

  private:
    [[noreturn]] static void extent_out_of_range(const std::string& extent, std::size_t position);
};

// Text form: TensorShape([2, 3, 4]); rank 0 reads TensorShape([]).
std::ostream& operator<<(std::ostream& out, const TensorShape& shape);
std::string to_string(const TensorShape& shape);

}  // namespace zel_codegen::graph
