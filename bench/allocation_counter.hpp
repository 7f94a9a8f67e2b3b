#pragma once

// Every heap allocation of the benchmark binary goes through its own operator new, which counts
// allocations and the bytes they hold (as the allocator reports them, rounding included).

#include <cstdint>

namespace zel_bench {

struct HeapUse {
    // Allocations made since the process started.
    std::uint64_t allocations = 0;
    // Bytes held by allocations not yet freed, with the huge-page blocks that lists take from the
    // system directly, past operator new.
    std::uint64_t live_bytes = 0;
    // The most live_bytes has been since the last reset_peak().
    std::uint64_t peak_live_bytes = 0;
};

HeapUse heap_use() noexcept;
// Starts a new peak from the bytes live now.
void reset_peak() noexcept;

}  // namespace zel_bench
