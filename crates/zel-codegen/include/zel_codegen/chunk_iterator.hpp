#pragma once

#include <compare>
#include <cstddef>
#include <iterator>

namespace zel_codegen {

// Reads, in order, the elements of a list kept in chunks of 2^chunk_shift elements each, through
// the table of the chunks' addresses: random access, as a span's iterator is. The iterator of a
// ChunkedVector and of a ListView over one.
template <class T>
class ChunkIterator {
  public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    ChunkIterator() noexcept = default;
    // At element `index` of the list whose chunks `chunks` lists.
    ChunkIterator(T* const* chunks, unsigned chunk_shift, std::size_t index) noexcept
        : chunks_(chunks), index_(index), chunk_shift_(chunk_shift) {}

    reference operator*() const noexcept {
        return chunks_[index_ >> chunk_shift_][index_ & ((std::size_t{1} << chunk_shift_) - 1)];
    }
    pointer operator->() const noexcept { return &**this; }
    reference operator[](difference_type offset) const noexcept { return *(*this + offset); }

    ChunkIterator& operator++() noexcept { return *this += 1; }
    ChunkIterator operator++(int) noexcept {
        ChunkIterator before = *this;
        ++*this;
        return before;
    }
    ChunkIterator& operator--() noexcept { return *this -= 1; }
    ChunkIterator operator--(int) noexcept {
        ChunkIterator before = *this;
        --*this;
        return before;
    }
    ChunkIterator& operator+=(difference_type offset) noexcept {
        index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + offset);
        return *this;
    }
    ChunkIterator& operator-=(difference_type offset) noexcept { return *this += -offset; }

    friend ChunkIterator operator+(ChunkIterator at, difference_type offset) noexcept {
        return at += offset;
    }
    friend ChunkIterator operator+(difference_type offset, ChunkIterator at) noexcept {
        return at += offset;
    }
    friend ChunkIterator operator-(ChunkIterator at, difference_type offset) noexcept {
        return at -= offset;
    }
    friend difference_type operator-(ChunkIterator left, ChunkIterator right) noexcept {
        return static_cast<difference_type>(left.index_) -
               static_cast<difference_type>(right.index_);
    }
    friend bool operator==(ChunkIterator left, ChunkIterator right) noexcept {
        return left.index_ == right.index_;
    }
    friend std::strong_ordering operator<=>(ChunkIterator left, ChunkIterator right) noexcept {
        return left.index_ <=> right.index_;
    }

  private:
    T* const* chunks_ = nullptr;
    std::size_t index_ = 0;
    unsigned chunk_shift_ = 0;
};

}  // namespace zel_codegen
