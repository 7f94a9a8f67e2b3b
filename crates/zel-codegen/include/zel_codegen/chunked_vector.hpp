#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "zel_codegen/chunk_iterator.hpp"

namespace zel_codegen {

// A growable list kept in chunks of a fixed number of elements. Growing allocates one more chunk
// and never moves an element, so appending costs the same at any size, references stay valid as
// the list grows, and the room held beyond the elements is less than one chunk.
//
// Appends that must not fail half way reserve first: after make_room(n), the next n appends of
// elements that construct without throwing cannot throw.
template <class T, std::size_t ChunkSize>
class ChunkedVector {
    static_assert(ChunkSize > 0 && (ChunkSize & (ChunkSize - 1)) == 0,
                  "a power of two, so that an index splits into chunk and offset by bits");
    static_assert(std::is_nothrow_destructible_v<T>);

  public:
    // An index splits into its chunk, index >> chunk_shift, and its place in the chunk.
    static constexpr unsigned chunk_shift = static_cast<unsigned>(std::countr_zero(ChunkSize));

    using value_type = T;
    using size_type = std::size_t;
    using const_iterator = ChunkIterator<T>;

    ChunkedVector() noexcept = default;

    ChunkedVector(const ChunkedVector& other) requires std::is_copy_constructible_v<T>
        : ChunkedVector() {
        make_room(other.size_);
        for (size_type index = 0; index < other.size_; ++index) {
            push_back(other[index]);
        }
    }

    ChunkedVector(ChunkedVector&& other) noexcept
        : chunks_(std::move(other.chunks_)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}

    // Copy and swap: a copy that throws leaves this list as it was.
    ChunkedVector& operator=(ChunkedVector other) noexcept {
        std::swap(chunks_, other.chunks_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }

    ~ChunkedVector() {
        for (size_type index = 0; index < size_; ++index) {
            std::destroy_at(&(*this)[index]);
        }
        for (T* chunk : chunks_) {
            std::allocator<T>().deallocate(chunk, ChunkSize);
        }
    }

    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    T& operator[](size_type index) noexcept {
        assert(index < size_);
        return chunks_[index / ChunkSize][index % ChunkSize];
    }
    const T& operator[](size_type index) const noexcept {
        assert(index < size_);
        return chunks_[index / ChunkSize][index % ChunkSize];
    }
    const T& front() const noexcept { return (*this)[0]; }
    T& back() noexcept { return (*this)[size_ - 1]; }
    const T& back() const noexcept { return (*this)[size_ - 1]; }

    const_iterator begin() const noexcept { return const_iterator(chunks_.data(), chunk_shift, 0); }
    const_iterator end() const noexcept {
        return const_iterator(chunks_.data(), chunk_shift, size_);
    }

    // The table of chunks: element i is in chunk i / ChunkSize at offset i % ChunkSize. Valid until
    // the list next grows.
    T* const* chunk_table() const noexcept { return chunks_.data(); }

    // Allocates the chunks that `extra` more elements need; the elements already held stay where
    // they are.
    void make_room(size_type extra) {
        if (extra > capacity_ - size_) {
            grow(size_ + extra);
        }
    }

    template <class... Arguments>
    T& emplace_back(Arguments&&... arguments) {
        T* slot = std::construct_at(next_slot(), std::forward<Arguments>(arguments)...);
        ++size_;
        return *slot;
    }
    // Appends the element `make()` returns, built in place: an aggregate, which has no constructor
    // to forward arguments to, is not moved on the way in either.
    template <class Make>
    T& emplace_back_from(Make&& make) {
        T* slot = ::new (static_cast<void*>(next_slot())) T(std::forward<Make>(make)());
        ++size_;
        return *slot;
    }
    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }

  private:
    // The room for the next element, in a new chunk if the last is full. An append counts its
    // element only once it is built, so one that throws adds nothing.
    T* next_slot() {
        if (size_ == capacity_) {
            grow(size_ + 1);
        }
        return &chunks_[size_ / ChunkSize][size_ % ChunkSize];
    }

    // Out of line: one call per chunk. The table of chunks grows geometrically, so that a list of
    // n elements copies O(n / ChunkSize) chunk addresses in all, not their square.
    [[gnu::noinline]] void grow(size_type wanted) {
        const size_type chunks_needed = (wanted + ChunkSize - 1) / ChunkSize;
        if (chunks_needed > chunks_.capacity()) {
            chunks_.reserve(std::max(chunks_needed, 2 * chunks_.capacity()));
        }
        while (chunks_.size() < chunks_needed) {
            chunks_.push_back(std::allocator<T>().allocate(ChunkSize));
            capacity_ += ChunkSize;
        }
    }

    // Every chunk holds ChunkSize elements' room; only the last may be partly used, and chunks
    // past the last element may be wholly unused.
    std::vector<T*> chunks_;
    size_type size_ = 0;
    // The room of all chunks, ChunkSize times their number: kept rather than derived, so that an
    // append compares two numbers and reads nothing else.
    size_type capacity_ = 0;
};

}  // namespace zel_codegen
