#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <iterator>

#include "zel_codegen/chunked_vector.hpp"

namespace zel_codegen {

// A read-only view of a list that a graph holds, with the interface of a random-access range:
// size, indexing, front and back, and iterators. It names only the element type, so the way the
// list is stored may change without changing the view. A view and its iterators stay valid as long
// as the list does not change.
template <class T>
class ListView {
  public:
    class iterator;
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using const_reference = const T&;
    using const_iterator = iterator;

    ListView() noexcept = default;
    template <std::size_t ChunkSize>
    explicit ListView(const ChunkedVector<T, ChunkSize>& items) noexcept
        : chunks_(items.chunk_table()),
          size_(items.size()),
          chunk_shift_(static_cast<unsigned>(std::countr_zero(ChunkSize))) {}

    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // Require index < size(), respectively !empty().
    const T& operator[](size_type index) const noexcept {
        return begin()[static_cast<difference_type>(index)];
    }
    const T& front() const noexcept { return *begin(); }
    const T& back() const noexcept { return (*this)[size_ - 1]; }

    iterator begin() const noexcept { return iterator(chunks_, chunk_shift_, 0); }
    iterator end() const noexcept { return iterator(chunks_, chunk_shift_, size_); }

  private:
    T* const* chunks_ = nullptr;
    size_type size_ = 0;
    unsigned chunk_shift_ = 0;
};

template <class T>
class ListView<T>::iterator {
  public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    iterator() noexcept = default;

    reference operator*() const noexcept {
        return chunks_[index_ >> chunk_shift_][index_ & ((size_type{1} << chunk_shift_) - 1)];
    }
    pointer operator->() const noexcept { return &**this; }
    reference operator[](difference_type offset) const noexcept { return *(*this + offset); }

    iterator& operator++() noexcept { return *this += 1; }
    iterator operator++(int) noexcept {
        iterator before = *this;
        ++*this;
        return before;
    }
    iterator& operator--() noexcept { return *this -= 1; }
    iterator operator--(int) noexcept {
        iterator before = *this;
        --*this;
        return before;
    }
    iterator& operator+=(difference_type offset) noexcept {
        index_ = static_cast<size_type>(static_cast<difference_type>(index_) + offset);
        return *this;
    }
    iterator& operator-=(difference_type offset) noexcept { return *this += -offset; }

    friend iterator operator+(iterator at, difference_type offset) noexcept { return at += offset; }
    friend iterator operator+(difference_type offset, iterator at) noexcept { return at += offset; }
    friend iterator operator-(iterator at, difference_type offset) noexcept { return at -= offset; }
    friend difference_type operator-(iterator left, iterator right) noexcept {
        return static_cast<difference_type>(left.index_) -
               static_cast<difference_type>(right.index_);
    }
    friend bool operator==(iterator left, iterator right) noexcept {
        return left.index_ == right.index_;
    }
    friend std::strong_ordering operator<=>(iterator left, iterator right) noexcept {
        return left.index_ <=> right.index_;
    }

  private:
    friend class ListView;
    iterator(T* const* chunks, unsigned chunk_shift, size_type index) noexcept
        : chunks_(chunks), index_(index), chunk_shift_(chunk_shift) {}

    T* const* chunks_ = nullptr;
    size_type index_ = 0;
    unsigned chunk_shift_ = 0;
};

}  // namespace zel_codegen
