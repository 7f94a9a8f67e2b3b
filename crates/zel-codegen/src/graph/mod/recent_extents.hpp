#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "graph/mod/padded_bytes.hpp"
#include "graph/mod/short_extents.hpp"

namespace zel_codegen::graph {

// The last few lists of extents a reader read as the printer spells them, by their text. A graph
// has few shapes, repeated on every layer, so most lists are found here by comparing their bytes
// rather than read digit by digit.
class RecentExtents {
  public:
    // The longest spelling kept.
    static constexpr std::size_t longest = 32;

    // The extents spelled by the bytes at `at`, a place in a padded line, and the length of that
    // spelling, when it is one of those kept; else nullptr. The first eight bytes are read once
    // and set against each spelling's own; only a spelling that starts alike is compared further.
    const ShortExtents* find(const char* at, std::size_t& length) const noexcept {
        std::uint64_t first_bytes;
        std::memcpy(&first_bytes, at, sizeof first_bytes);
        for (const Entry& entry : entries_) {
            if ((first_bytes & entry.first_mask) == entry.first_bytes && entry.size != 0 &&
                same_after_first(at, entry)) {
                length = entry.size;
                return &entry.extents;
            }
        }
        return nullptr;
    }

    // Keeps `spelling`, which reads as `extents`, in place of the spelling kept longest; one longer
    // than `longest` is not kept.
    void keep(std::string_view spelling, const ShortExtents& extents) noexcept {
        if (spelling.empty() || spelling.size() > longest) {
            return;
        }
        Entry& entry = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        spelling.copy(entry.text.data(), spelling.size());
        entry.size = spelling.size();
        entry.extents = extents;
        // The bytes past the spelling are zeros in the entry and masked off in the line.
        std::memcpy(&entry.first_bytes, entry.text.data(), sizeof entry.first_bytes);
        entry.first_mask = spelling.size() >= 8 ? ~std::uint64_t{0}
                                                : (std::uint64_t{1} << (8 * spelling.size())) - 1;
        if constexpr (std::endian::native == std::endian::big) {
            entry.first_mask = __builtin_bswap64(entry.first_mask);
        }
    }

  private:
    static_assert(longest <= line_padding, "a kept spelling is compared in place");

    struct Entry {
        std::array<char, longest> text{};
        std::size_t size = 0;  // 0 while nothing is kept here
        std::uint64_t first_bytes = 0;
        std::uint64_t first_mask = 0;
        ShortExtents extents{};
    };

    // Whether the bytes at `at` past the first eight are the rest of `entry`'s spelling: compared
    // eight at a time, the last eight overlapping those before.
    static bool same_after_first(const char* at, const Entry& entry) noexcept {
        for (std::size_t index = 8; index < entry.size; index += 8) {
            if (!detail::same_piece<std::uint64_t>(at, entry.text.data(),
                                                   std::min(index, entry.size - 8))) {
                return false;
            }
        }
        return true;
    }

    std::array<Entry, 8> entries_{};
    std::size_t next_ = 0;
};

}  // namespace zel_codegen::graph
