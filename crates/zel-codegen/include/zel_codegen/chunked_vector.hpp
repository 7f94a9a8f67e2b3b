#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "zel_codegen/page_blocks.hpp"
#include "zel_codegen/vector_growth.hpp"

namespace zel_codegen {

// A growable list kept in chunks of a fixed number of elements. Growing adds a chunk and never
// moves an element, so appending costs the same at any size and references stay valid as the list
// grows.
//
// The chunks are carved from blocks that the list keeps until it is destroyed. Each block holds as
// many chunks as all blocks before it, so a list asks the system for memory a logarithmic number of
// times; once a block would reach an eighth of a huge page, every further block is one whole huge
// page, which the system is asked to back with one (see page_blocks.hpp). A list of any size
// therefore touches each of its pages once, and most of a large list's memory costs one page fault
// per huge page. The room held beyond the elements is less than the last block.
//
// Appends that must not fail half way reserve first: after make_room(n), the next n appends of
// elements that construct without throwing cannot throw.
template <class T, std::size_t ChunkSize>
class ChunkedVector {
    static_assert(ChunkSize > 0 && (ChunkSize & (ChunkSize - 1)) == 0,
                  "a power of two, so that an index splits into chunk and offset by bits");
    static_assert(std::is_nothrow_destructible_v<T>);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                  "chunks are carved from blocks aligned as operator new aligns");

  public:
    using value_type = T;
    using size_type = std::size_t;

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
          blocks_(std::move(other.blocks_)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          spare_(std::exchange(other.spare_, nullptr)),
          spare_chunks_(std::exchange(other.spare_chunks_, 0)),
          next_(std::exchange(other.next_, nullptr)),
          chunk_end_(std::exchange(other.chunk_end_, nullptr)) {
        other.chunks_.clear();
        other.blocks_.clear();
    }

    // Copy and swap: a copy that throws leaves this list as it was.
    ChunkedVector& operator=(ChunkedVector other) noexcept {
        std::swap(chunks_, other.chunks_);
        std::swap(blocks_, other.blocks_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(spare_, other.spare_);
        std::swap(spare_chunks_, other.spare_chunks_);
        std::swap(next_, other.next_);
        std::swap(chunk_end_, other.chunk_end_);
        return *this;
    }

    ~ChunkedVector() {
        for (size_type index = 0; index < size_; ++index) {
            std::destroy_at(&(*this)[index]);
        }
        for (const Block& block : blocks_) {
            detail::free_block(block.data, block.bytes);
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
        count_appended();
        return *slot;
    }
    // Appends the element `make()` returns, built in place: an aggregate, which has no constructor
    // to forward arguments to, is not moved on the way in either.
    template <class Make>
    T& emplace_back_from(Make&& make) {
        T* slot = ::new (static_cast<void*>(next_slot())) T(std::forward<Make>(make)());
        count_appended();
        return *slot;
    }
    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }

  private:
    // The room for the next element, in a new chunk if the last is full. An append counts its
    // element only once it is built, so one that throws adds nothing.
    T* next_slot() {
        if (next_ == chunk_end_) [[unlikely]] {
            enter_next_chunk();
        }
        return next_;
    }

    void count_appended() noexcept {
        ++next_;
        ++size_;
    }

    // Points the cursor at the chunk of the element numbered size_, allocating it if need be.
    [[gnu::noinline]] void enter_next_chunk() {
        if (size_ == capacity_) {
            grow(size_ + 1);
        }
        T* const chunk = chunks_[size_ / ChunkSize];
        next_ = chunk + size_ % ChunkSize;
        chunk_end_ = chunk + ChunkSize;
    }

    struct Block {
        void* data;
        std::size_t bytes;
    };

    static constexpr std::size_t chunk_bytes = ChunkSize * sizeof(T);

    // Out of line: one call per chunk. The table of chunks grows geometrically, so that a list of
    // n elements copies O(n / ChunkSize) chunk addresses in all, not their square.
    [[gnu::noinline]] void grow(size_type wanted) {
        const size_type chunks_needed = (wanted + ChunkSize - 1) / ChunkSize;
        detail::reserve_geometrically(chunks_, chunks_needed);
        while (chunks_.size() < chunks_needed) {
            if (spare_chunks_ == 0) {
                add_block();
            }
            chunks_.push_back(spare_);
            spare_ += ChunkSize;
            --spare_chunks_;
            capacity_ += ChunkSize;
        }
    }

    // The next block holds as many chunks as the list holds, and at least one, until that would
    // reach an eighth of a huge page; from then on it is a whole huge page (or one chunk, for
    // chunks larger than that).
    void add_block() {
        const std::size_t doubling = std::max<std::size_t>(1, chunks_.size());
        const bool huge = doubling * chunk_bytes >= detail::huge_page_bytes / 8;
        const std::size_t chunks =
            huge ? std::max<std::size_t>(1, detail::huge_page_bytes / chunk_bytes) : doubling;
        const std::size_t bytes =
            huge ? std::max(detail::huge_page_bytes, chunk_bytes) : chunks * chunk_bytes;
        detail::reserve_geometrically(blocks_, blocks_.size() + 1);
        spare_ = static_cast<T*>(detail::allocate_block(bytes));
        blocks_.push_back(Block{spare_, bytes});
        spare_chunks_ = chunks;
    }

    // Every chunk holds ChunkSize elements' room; only the last may be partly used, and chunks
    // past the last element may be wholly unused.
    std::vector<T*> chunks_;
    // Where the chunks are: in blocks_ order, each block's chunks from its start.
    std::vector<Block> blocks_;
    size_type size_ = 0;
    // The room of all chunks, ChunkSize times their number: kept rather than derived, so that an
    // append compares two numbers and reads nothing else.
    size_type capacity_ = 0;
    // The last block's room beyond the chunks in chunks_: spare_chunks_ chunks from spare_.
    T* spare_ = nullptr;
    std::size_t spare_chunks_ = 0;
    // The room of the element numbered size_, up to chunk_end_, the end of its chunk; an append
    // compares these two alone. Equal when that chunk has not been entered yet.
    T* next_ = nullptr;
    T* chunk_end_ = nullptr;
};

}  // namespace zel_codegen
