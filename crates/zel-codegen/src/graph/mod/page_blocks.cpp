#include "zel_codegen/page_blocks.hpp"

#include <atomic>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zel_codegen::detail {
namespace {

std::atomic<std::size_t> huge_bytes_held{0};

bool is_huge(std::size_t bytes) noexcept {
    return bytes >= huge_page_bytes;
}

#if defined(__linux__)

// Maps twice the block and returns the part beyond the block's huge-page-aligned start: the
// system aligns a mapping to a small page only.
void* map_aligned(std::size_t bytes) {
    const std::size_t mapped = bytes + huge_page_bytes;
    void* mapping =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (start + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    const std::size_t head = aligned - start;
    if (head != 0) {
        munmap(mapping, head);
    }
    munmap(reinterpret_cast<void*>(aligned + bytes), mapped - head - bytes);
    void* block = reinterpret_cast<void*>(aligned);
    // Only advice: where huge pages are off or the call fails, the block is ordinary memory.
    static_cast<void>(madvise(block, bytes, MADV_HUGEPAGE));
    return block;
}

void unmap(void* block, std::size_t bytes) noexcept {
    munmap(block, bytes);
}

#else

void* map_aligned(std::size_t bytes) {
    return ::operator new (bytes, std::align_val_t{huge_page_bytes});
}

void unmap(void* block, std::size_t) noexcept {
    ::operator delete (block, std::align_val_t{huge_page_bytes});
}

#endif

}  // namespace

void* allocate_block(std::size_t bytes) {
    if (!is_huge(bytes)) {
        return ::operator new(bytes);
    }
    void* block = map_aligned(bytes);
    huge_bytes_held.fetch_add(bytes, std::memory_order_relaxed);
    return block;
}

void free_block(void* block, std::size_t bytes) noexcept {
    if (!is_huge(bytes)) {
        ::operator delete(block);
        return;
    }
    unmap(block, bytes);
    huge_bytes_held.fetch_sub(bytes, std::memory_order_relaxed);
}

std::size_t huge_block_bytes() noexcept {
    return huge_bytes_held.load(std::memory_order_relaxed);
}

}  // namespace zel_codegen::detail
