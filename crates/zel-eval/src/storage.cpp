#include "storage.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "eval_failure.hpp"
#include "extents_text.hpp"

namespace zel_codegen::eval {

namespace {

// Cache-line and vector-register alignment for every buffer.
constexpr std::align_val_t element_alignment{64};

[[noreturn]] void too_large(const std::string& what) {
    throw EvalFailure{{EvalErrorKind::TooLarge, what}};
}

}  // namespace

void MemoryMeter::acquire(std::uint64_t bytes) noexcept {
    const std::uint64_t live = live_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::uint64_t peak = peak_.load(std::memory_order_relaxed);
    while (live > peak && !peak_.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void MemoryMeter::release(std::uint64_t bytes) noexcept {
    live_.fetch_sub(bytes, std::memory_order_relaxed);
}

std::uint64_t element_count(const graph::TensorShape& shape) {
    const std::optional<std::uint64_t> count = shape.checked_elements();
    if (!count || *count > std::numeric_limits<std::size_t>::max() / sizeof(float)) {
        too_large("a tensor of shape " + extents_text(shape) + " has too many elements");
    }
    return *count;
}

std::shared_ptr<float> allocate_elements(std::uint64_t count,
                                         const std::shared_ptr<MemoryMeter>& meter) {
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
    void* storage = nullptr;
    try {
        // One byte at least, so that every tensor, empty ones too, has storage of its own.
        storage = ::operator new(std::max<std::size_t>(bytes, 1), element_alignment);
    } catch (const std::bad_alloc&) {
        too_large("no memory for " + std::to_string(bytes) + " bytes of tensor elements");
    }
    if (meter) {
        meter->acquire(bytes);
    }
    return std::shared_ptr<float>(static_cast<float*>(storage), [meter, bytes](float* elements) {
        ::operator delete(elements, element_alignment);
        if (meter) {
            meter->release(bytes);
        }
    });
}

namespace detail {

Tensor TensorAccess::owned(graph::TensorShape shape, std::shared_ptr<float> elements,
                           std::uint64_t count) {
    Tensor tensor;
    tensor.shape_ = std::move(shape);
    tensor.elements_ = std::move(elements);
    tensor.count_ = count;
    tensor.owned_ = true;
    return tensor;
}

Tensor TensorAccess::reshaped(const Tensor& tensor, graph::TensorShape shape) {
    Tensor view = tensor;
    view.shape_ = std::move(shape);
    return view;
}

std::shared_ptr<float> TensorAccess::sole_storage(const Tensor& tensor) noexcept {
    if (!tensor.owned_ || tensor.elements_.use_count() != 1) {
        return nullptr;
    }
    return std::const_pointer_cast<float>(tensor.elements_);
}

}  // namespace detail

}  // namespace zel_codegen::eval
