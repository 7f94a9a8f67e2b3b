#pragma once

#include <cstddef>

#include "zel_codegen/export.hpp"

namespace zel_codegen::detail {

// The size of a transparent huge page where the system has them. A block of at least this size is
// taken from the system directly, aligned to it, and the system is asked to back it with huge
// pages, so that filling the block costs one page fault instead of one per 4 KiB page. Smaller
// blocks come from operator new.
inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// A block of `bytes` bytes for a list to carve its chunks from, aligned as operator new aligns.
// Throws std::bad_alloc when there is no memory. Free it with free_block and the same size.
ZEL_CODEGEN_API void* allocate_block(std::size_t bytes);
ZEL_CODEGEN_API void free_block(void* block, std::size_t bytes) noexcept;

// The bytes of the blocks of at least huge_page_bytes the process holds now, which operator new
// does not see: for measuring what a graph holds.
ZEL_CODEGEN_API std::size_t huge_block_bytes() noexcept;

}  // namespace zel_codegen::detail
