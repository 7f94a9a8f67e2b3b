/*
 * Replaces the global operator new and delete so that every heap allocation in the process passes
 * through counted(), which updates three relaxed atomics: the allocation count, the live bytes and
 * a running peak. Both the allocating side and the freeing side take sizes from malloc_usable_size
 * on the same pointer, so each release subtracts what its allocation added, rounding included.
 * heap_use() reads the counters. reset_peak() restarts the peak from the current live bytes, so a
 * caller resets before a region and reads after it.
 */
#include "allocation_counter.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "zel_codegen/page_blocks.hpp"

namespace zel_bench {
namespace {

// Counts calls only and never goes down, since release() touches live_bytes alone.
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> live_bytes{0};
std::atomic<std::uint64_t> peak_live_bytes{0};

// Throws bad_alloc on a null result, as the throwing operator new forms must, and otherwise
// records the block. fetch_add returns the value before the add, so adding size gives the new
// total: 100 live bytes plus a 24-byte block gives 124.
void* counted(void* memory) {
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    allocations.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t size = malloc_usable_size(memory);
    const std::uint64_t live = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
    // The benchmarks allocate on one thread: a plain compare is enough for the peak.
    if (live > peak_live_bytes.load(std::memory_order_relaxed)) {
        peak_live_bytes.store(live, std::memory_order_relaxed);
    }
    return memory;
}

void* allocate(std::size_t size) {
    // malloc(0) may return null, which counted() would take for failure. Asking for 1 byte keeps a
    // zero-size new non-null.
    return counted(std::malloc(size == 0 ? 1 : size));
}

void* allocate(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a nonzero multiple of the alignment.
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
    // For size 100 at alignment 64: (100 + 63) / 64 * 64 = 128. For size 0, max gives 1, which
    // rounds to 64.
    return counted(std::aligned_alloc(align, rounded));
}

// Null is a no-op, as delete of null must be. The usable size is read before free, while the block
// can still be asked.
void release(void* memory) noexcept {
    if (memory != nullptr) {
        live_bytes.fetch_sub(malloc_usable_size(memory), std::memory_order_relaxed);
        std::free(memory);
    }
}

}  // namespace

// The huge-page bytes are added to live_bytes only. peak_live_bytes counts operator new's bytes
// alone.
HeapUse heap_use() noexcept {
    return {allocations.load(std::memory_order_relaxed),
            live_bytes.load(std::memory_order_relaxed) + zel_codegen::detail::huge_block_bytes(),
            peak_live_bytes.load(std::memory_order_relaxed)};
}

void reset_peak() noexcept {
    peak_live_bytes.store(live_bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace zel_bench

// The replaceable allocation functions, all routed through the two counting ones above. The sized
// and aligned forms of delete ignore the size and alignment: the allocator knows both.
void* operator new(std::size_t size) {
    return zel_bench::allocate(size);
}
void* operator new[](std::size_t size) {
    return zel_bench::allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return zel_bench::allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return zel_bench::allocate(size, alignment);
}
// The nothrow forms catch the bad_alloc that counted() throws and return null instead.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return zel_bench::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    // The array nothrow form forwards to the single-object nothrow form, so both are counted once.
    return operator new(size, std::nothrow);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return zel_bench::allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return operator new(size, alignment, std::nothrow);
}

void operator delete(void* memory) noexcept {
    zel_bench::release(memory);
}
void operator delete[](void* memory) noexcept {
    zel_bench::release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    zel_bench::release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    zel_bench::release(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    zel_bench::release(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    zel_bench::release(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    zel_bench::release(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    zel_bench::release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    zel_bench::release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    zel_bench::release(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    zel_bench::release(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    zel_bench::release(memory);
}
