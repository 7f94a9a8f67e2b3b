#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace zel_codegen {

// A growable list that keeps up to N elements inside itself and goes to the heap only beyond that.
// A graph holds many short lists (the extents of a shape, the operands of an operation); keeping
// them inline spares an allocation per list. The interface is the part of std::vector those lists
// need.
//
// Elements must move and destruct without throwing: growing relocates them, and a list that could
// be left half moved would be of no use. Sizes are counted in 32 bits; growing past that throws
// std::length_error, as standard containers do.
template <class T, std::size_t N>
class SmallVector {
    static_assert(N > 0);
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_destructible_v<T>,
                  "elements are relocated by moves that must not throw");

  public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    static constexpr size_type inline_capacity = N;

    // Every constructor that may throw delegates to this one first, so that the destructor cleans
    // up whatever was built before the throw.
    SmallVector() noexcept {}

    SmallVector(std::initializer_list<T> items) : SmallVector(items.begin(), items.end()) {}

    template <std::input_iterator Iterator, std::sentinel_for<Iterator> Sentinel>
    SmallVector(Iterator first, Sentinel last) : SmallVector() {
        if constexpr (plain_data && std::contiguous_iterator<Iterator> &&
                      std::is_same_v<std::iter_value_t<Iterator>, T>) {
            // Plain elements in contiguous memory, copied by a plain loop: the lists are short, and
            // a call to copy them would cost more than the copy.
            const auto count = static_cast<size_type>(std::ranges::distance(first, last));
            if (count > N) {
                reserve(count);
            }
            const T* in = std::to_address(first);
            T* out = data();
            for (size_type index = 0; index < count; ++index) {
                out[index] = in[index];
            }
            size_ = static_cast<std::uint32_t>(count);
        } else {
            if constexpr (std::forward_iterator<Iterator>) {
                reserve(static_cast<size_type>(std::ranges::distance(first, last)));
            }
            for (; first != last; ++first) {
                emplace_back(*first);
            }
        }
    }

    SmallVector(const SmallVector& other) requires std::is_copy_constructible_v<T> : SmallVector() {
        copy_from(other);
    }

    SmallVector(SmallVector&& other) noexcept { take(other); }

    SmallVector& operator=(const SmallVector& other) requires std::is_copy_constructible_v<T> {
        if (this != &other) {
            clear();
            copy_from(other);
        }
        return *this;
    }

    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }

    ~SmallVector() { release(); }

    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_type capacity() const noexcept { return capacity_; }
    static constexpr size_type max_size() noexcept {
        return std::numeric_limits<std::uint32_t>::max();
    }

    T* data() noexcept { return is_inline() ? inline_data() : storage_.heap; }
    const T* data() const noexcept { return is_inline() ? inline_data() : storage_.heap; }

    T& operator[](size_type index) noexcept {
        assert(index < size_);
        return data()[index];
    }
    const T& operator[](size_type index) const noexcept {
        assert(index < size_);
        return data()[index];
    }
    T& back() noexcept { return (*this)[size_ - 1]; }
    const T& back() const noexcept { return (*this)[size_ - 1]; }

    T* begin() noexcept { return data(); }
    const T* begin() const noexcept { return data(); }
    T* end() noexcept { return data() + size_; }
    const T* end() const noexcept { return data() + size_; }

    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }

    template <class... Arguments>
    T& emplace_back(Arguments&&... arguments) {
        if (size_ == capacity_) {
            return grow_and_emplace(std::forward<Arguments>(arguments)...);
        }
        T* slot = std::construct_at(data() + size_, std::forward<Arguments>(arguments)...);
        ++size_;
        return *slot;
    }

    void reserve(size_type wanted) {
        if (wanted > capacity_) [[unlikely]] {
            reallocate(wanted);
        }
    }

    void clear() noexcept {
        std::destroy_n(data(), size_);
        size_ = 0;
    }

    friend bool operator==(const SmallVector& left, const SmallVector& right) {
        return std::equal(left.begin(), left.end(), right.begin(), right.end());
    }

  private:
    // A heap buffer is only ever taken for more than N elements, so the capacity tells where the
    // elements live.
    bool is_inline() const noexcept { return capacity_ == N; }
    T* inline_data() noexcept { return reinterpret_cast<T*>(storage_.inline_bytes); }
    const T* inline_data() const noexcept {
        return reinterpret_cast<const T*>(storage_.inline_bytes);
    }

    static T* allocate(size_type capacity) {
        if (capacity > max_size()) {
            throw std::length_error("SmallVector: more elements than a 32-bit count holds");
        }
        return std::allocator<T>().allocate(capacity);
    }

    // Out of line, so that the lists that fit inline, the common case, build without a frame.
    [[gnu::noinline]] void reallocate(size_type capacity) {
        relocate(allocate(capacity), capacity);
    }

    // Moves the elements into `buffer`, which has room for `capacity` of them, and frees the old
    // heap buffer if there was one.
    void relocate(T* buffer, size_type capacity) noexcept {
        T* old = data();
        std::uninitialized_move_n(old, size_, buffer);
        std::destroy_n(old, size_);
        if (!is_inline()) {
            std::allocator<T>().deallocate(old, capacity_);
        }
        storage_.heap = buffer;
        capacity_ = static_cast<std::uint32_t>(capacity);
    }

    // The new element is built in the new buffer before the old elements move, since the arguments
    // may refer to one of them.
    template <class... Arguments>
    T& grow_and_emplace(Arguments&&... arguments) {
        if (size_ == max_size()) {
            throw std::length_error("SmallVector: more elements than a 32-bit count holds");
        }
        const size_type capacity =
            std::min(max_size(), std::max<size_type>(2 * size_type{capacity_}, size_ + 1));
        T* buffer = allocate(capacity);
        T* slot = nullptr;
        try {
            slot = std::construct_at(buffer + size_, std::forward<Arguments>(arguments)...);
        } catch (...) {
            std::allocator<T>().deallocate(buffer, capacity);
            throw;
        }
        relocate(buffer, capacity);
        ++size_;
        return *slot;
    }

    // Plain data moves as the whole inline buffer, whose fixed size lets the compiler copy it in a
    // few instructions instead of a call.
    static constexpr bool plain_data = std::is_trivially_copyable_v<T>;

    // Short plain lists, the common case, copy inline; anything else takes a call, so that the
    // inline copy carries no frame for the rare path.
    void copy_from(const SmallVector& other) {
        if (plain_data && is_inline() && other.is_inline()) {
            std::memcpy(storage_.inline_bytes, other.storage_.inline_bytes,
                        sizeof storage_.inline_bytes);
            size_ = other.size_;
        } else {
            copy_elements_from(other);
        }
    }

    [[gnu::noinline]] void copy_elements_from(const SmallVector& other) {
        reserve(other.size_);
        std::uninitialized_copy_n(other.data(), other.size_, data());
        size_ = other.size_;
    }

    // Requires this list to be empty and inline; leaves `other` so.
    void take(SmallVector& other) noexcept {
        if constexpr (plain_data) {
            // Inline elements or heap pointer, the storage moves as bytes, without a branch.
            storage_ = other.storage_;
            capacity_ = other.capacity_;
            other.capacity_ = N;
        } else if (other.is_inline()) {
            std::uninitialized_move_n(other.inline_data(), other.size_, inline_data());
            std::destroy_n(other.inline_data(), other.size_);
        } else {
            storage_.heap = other.storage_.heap;
            capacity_ = other.capacity_;
            other.capacity_ = N;
        }
        size_ = other.size_;
        other.size_ = 0;
    }

    void release() noexcept {
        clear();
        if (!is_inline()) {
            std::allocator<T>().deallocate(storage_.heap, capacity_);
            capacity_ = N;
        }
    }

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = N;
    union Storage {
        alignas(T) std::byte inline_bytes[N * sizeof(T)];
        T* heap;
    } storage_;
};

}  // namespace zel_codegen
