#include "zel_codegen/graph/detail/shape_table.hpp"

#include <bit>
#include <chrono>
#include <exception>
#include <random>
#include <stdexcept>
#include <utility>

#include "zel_codegen/vector_growth.hpp"

namespace zel_codegen::graph::detail {
namespace {

constexpr std::size_t first_slot_count = 16;

}  // namespace

// Without a source of random numbers, the clock at first use is a seed no input can foresee either.
std::uint64_t ShapeTable::hash_seed() noexcept {
    static const std::uint64_t seed = [] {
        try {
            std::random_device device;
            return std::uint64_t{device()} << 32 | device();
        } catch (const std::exception&) {
            return static_cast<std::uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count());
        }
    }();
    return seed;
}

std::size_t ShapeTable::free_slot(std::uint64_t hash) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(hash >> slot_shift_);
    while (slots_[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

// Room is made in both structures first, so that recording the shape cannot fail half way.
std::uint32_t ShapeTable::intern_new(TensorShape&& shape, std::uint64_t hash) {
    if (shapes_.size() >= std::uint32_t{0xFFFFFFFE}) {
        throw std::length_error("ComputeGraph: more distinct shapes than a 32-bit number holds");
    }
    if (4 * (shapes_.size() + 1) > slots_.size()) {
        grow_slots();
    }
    zel_codegen::detail::reserve_geometrically(shapes_, shapes_.size() + 1);
    const auto number = static_cast<std::uint32_t>(shapes_.size());
    slots_[free_slot(hash)] = number + 1;
    shapes_.push_back(std::move(shape));
    return number;
}

// Rebuilt into a set twice the size, which replaces the old one only once it is built.
void ShapeTable::grow_slots() {
    const std::size_t count = slots_.empty() ? first_slot_count : 2 * slots_.size();
    std::vector<std::uint32_t> grown(count, 0);
    std::swap(slots_, grown);
    slot_shift_ = 64 - static_cast<unsigned>(std::countr_zero(count));
    for (std::size_t number = 0; number < shapes_.size(); ++number) {
        slots_[free_slot(hash_of(shapes_[number]))] = static_cast<std::uint32_t>(number + 1);
    }
}

}  // namespace zel_codegen::graph::detail
