/*
 * Provides element-count checks, aligned allocation of element storage and the memory meter.
 * element_count bounds a shape's element count, and allocate_elements takes 64-byte-aligned
 * storage for such a count. That storage goes to a shared_ptr whose deleter frees it and reports
 * the bytes to the meter. MemoryMeter keeps live and peak byte totals with relaxed atomics.
 */
#include "storage.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "extents_text.hpp"

namespace zel_codegen::eval {

namespace {

// Cache-line and vector-register alignment for every buffer.
constexpr std::align_val_t element_alignment{64};

// Just under 2^62 on a 64-bit host, so count * sizeof(float) always fits in size_t.
constexpr std::uint64_t addressable_elements =
    std::numeric_limits<std::size_t>::max() / sizeof(float);

}  // namespace

void MemoryMeter::acquire(std::uint64_t bytes) noexcept {
    // fetch_add returns the previous total, so adding bytes gives the total after this acquire.
    const std::uint64_t live = live_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::uint64_t peak = peak_.load(std::memory_order_relaxed);
    // Raises peak only while live exceeds it. A failed exchange reloads peak, so a larger peak set
    // concurrently ends the loop.
    while (live > peak && !peak_.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void MemoryMeter::release(std::uint64_t bytes) noexcept {
    live_.fetch_sub(bytes, std::memory_order_relaxed);
}

Expected<std::uint64_t, EvalError> element_count(const graph::TensorShape& shape) {
    const std::optional<std::uint64_t> count = shape.checked_elements();
    if (!count || *count > addressable_elements) {
        return unexpected(
            EvalError{EvalErrorKind::TooLarge,
                      "a tensor of shape " + extents_text(shape) + " has too many elements"});
    }
    return *count;
}

Expected<std::shared_ptr<float>, EvalError> allocate_elements(
    std::uint64_t count, const std::shared_ptr<MemoryMeter>& meter) {
    assert(count <= addressable_elements);
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
    const auto no_memory = [bytes] {
        return unexpected(
            EvalError{EvalErrorKind::TooLarge,
                      "no memory for " + std::to_string(bytes) + " bytes of tensor elements"});
    };
    // One byte at least, so that every tensor, empty ones too, has storage of its own.
    void* storage =
        ::operator new(std::max<std::size_t>(bytes, 1), element_alignment, std::nothrow);
    if (storage == nullptr) {
        return no_memory();
    }
    // Counted only after allocation succeeds, and released by the deleter below, so each counted
    // byte is uncounted exactly once.
    if (meter) {
        meter->acquire(bytes);
    }
    const auto release = [meter, bytes](float* elements) {
        ::operator delete(elements, element_alignment);
        if (meter) {
            meter->release(bytes);
        }
    };
    // If shared_ptr cannot allocate its control block, it calls release on the storage before
    // throwing, so the catch only reports the failure.
    try {
        return std::shared_ptr<float>(static_cast<float*>(storage), release);
    } catch (const std::bad_alloc&) {
        // The owner's count could not be made; the storage has been released already.
        return no_memory();
    }
}

}  // namespace zel_codegen::eval
