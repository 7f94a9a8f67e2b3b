#pragma once

#include <cstddef>

#include "zel_codegen/chunk_iterator.hpp"
#include "zel_codegen/chunked_vector.hpp"

namespace zel_codegen {

// A read-only view of a list that a graph holds, with the interface of a random-access range:
// size, indexing, front and back, and iterators. It names only the element type, so the way the
// list is stored may change without changing the view. A view and its iterators stay valid as long
// as the list does not change.
template <class T>
class ListView {
  public:
    using iterator = ChunkIterator<T>;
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
          chunk_shift_(ChunkedVector<T, ChunkSize>::chunk_shift) {}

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

}  // namespace zel_codegen
