#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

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
    using value_type = T;
    using size_type = std::size_t;

    ChunkedVector() noexcept = default;

    ChunkedVector(const ChunkedVector& other) : ChunkedVector() {
        make_room(other.size_);
        for (size_type index = 0; index < other.size_; ++index) {
            push_back(other[index]);
        }
    }

    ChunkedVector(ChunkedVector&& other) noexcept
        : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)) {}

    // Copy and swap: a copy that throws leaves this list as it was.
    ChunkedVector& operator=(ChunkedVector other) noexcept {
        std::swap(chunks_, other.chunks_);
        std::swap(size_, other.size_);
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
    T& back() noexcept { return (*this)[size_ - 1]; }
    const T& back() const noexcept { return (*this)[size_ - 1]; }

    // Allocates the chunks that `extra` more elements need; the elements already held stay where
    // they are.
    void make_room(size_type extra) {
        const size_type chunks_needed = (size_ + extra + ChunkSize - 1) / ChunkSize;
        if (chunks_needed > chunks_.size()) {
            grow(chunks_needed);
        }
    }

    template <class... Arguments>
    T& emplace_back(Arguments&&... arguments) {
        make_room(1);
        T* slot = std::construct_at(&chunks_[size_ / ChunkSize][size_ % ChunkSize],
                                    std::forward<Arguments>(arguments)...);
        ++size_;
        return *slot;
    }
    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }

  private:
    // Out of line: one call per chunk.
    [[gnu::noinline]] void grow(size_type chunks_needed) {
        chunks_.reserve(chunks_needed);
        while (chunks_.size() < chunks_needed) {
            chunks_.push_back(std::allocator<T>().allocate(ChunkSize));
        }
    }

    // Every chunk holds ChunkSize elements' room; only the last may be partly used, and chunks
    // past the last element may be wholly unused.
    std::vector<T*> chunks_;
    size_type size_ = 0;
};

}  // namespace zel_codegen
