#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zel_codegen::graph {

// How many bytes past the end of a line of graph text may be read. The first of them is a line
// feed or a carriage return, which no token takes: a scan stops there with no test for the end of
// the line, and text of at most this many bytes is compared in place, as it cannot match across
// that byte.
inline constexpr std::size_t line_padding = 64;

namespace detail {

// Whether a `Piece` of the bytes at `at` and of `text`, both from `index` on, are the same.
template <class Piece>
bool same_piece(const char* at, const char* text, std::size_t index) noexcept {
    Piece here;
    Piece there;
    std::memcpy(&here, at + index, sizeof here);
    std::memcpy(&there, text + index, sizeof there);
    return here == there;
}

}  // namespace detail

// Whether `text`, which is not empty, comes at `at`, from where as many bytes may be read (at most
// line_padding always may, in a padded line): compared in pieces of eight, four, two or one bytes,
// the last piece overlapping the one before where the size is not a multiple of the piece's.
// Inlined, so that a literal is compared with a few loads.
[[gnu::always_inline]] inline bool same_padded_bytes(const char* at,
                                                     std::string_view text) noexcept {
    const std::size_t size = text.size();
    const char* const bytes = text.data();
    if (size >= 8) {
        for (std::size_t index = 0; index + 8 < size; index += 8) {
            if (!detail::same_piece<std::uint64_t>(at, bytes, index)) {
                return false;
            }
        }
        return detail::same_piece<std::uint64_t>(at, bytes, size - 8);
    }
    if (size >= 4) {
        return detail::same_piece<std::uint32_t>(at, bytes, 0) &&
               detail::same_piece<std::uint32_t>(at, bytes, size - 4);
    }
    if (size >= 2) {
        return detail::same_piece<std::uint16_t>(at, bytes, 0) &&
               detail::same_piece<std::uint16_t>(at, bytes, size - 2);
    }
    return *at == bytes[0];
}

}  // namespace zel_codegen::graph
