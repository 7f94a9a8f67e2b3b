#pragma once

// Internal to the library: installed only because a graph holds its shape table by value.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zel_codegen/chunked_vector.hpp"
#include "zel_codegen/export.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph::detail {

// The shapes of a graph's values, the value numbered n at position n. Each distinct shape is kept
// once and every value refers to its shape by number: the values of a model come in a few shapes,
// which every layer repeats, so a value costs four bytes instead of a shape's 32.
//
// A value is appended in two steps, so that an operation can be stored between them: intern() may
// throw and changes nothing a reader sees; after make_room(n), the next n append() calls cannot.
class ZEL_CODEGEN_API ShapeTable {
  public:
    // The number of values.
    std::size_t size() const noexcept { return shape_of_value_.size(); }
    // Requires value < size(). Stays valid until the table next changes.
    const TensorShape& operator[](std::size_t value) const noexcept {
        return shapes_[shape_of_value_[value]];
    }

    void make_room(std::size_t extra) { shape_of_value_.make_room(extra); }
    // The number of `shape`, kept from now on; moves from `shape` only when it is new. Finding a
    // shape already kept, the common case, is inline.
    std::uint32_t intern(TensorShape&& shape) {
        const std::uint64_t hash = hash_of(shape);
        if (!slots_.empty()) {
            const std::size_t mask = slots_.size() - 1;
            for (std::size_t slot = static_cast<std::size_t>(hash >> slot_shift_);;
                 slot = (slot + 1) & mask) {
                const std::uint32_t held = slots_[slot];
                if (held == 0) {
                    break;
                }
                if (same_extents(shapes_[held - 1], shape)) {
                    return held - 1;
                }
            }
        }
        return intern_new(std::move(shape), hash);
    }
    // Appends a value of the shape numbered `shape`, which intern() gave.
    void append(std::uint32_t shape) noexcept {
        assert(shape < shapes_.size());
        shape_of_value_.push_back(shape);
    }

  private:
    // Multiplicative hashing: each extent is folded in and spread upwards, and a slot is named by
    // the high bits. It starts from a seed drawn once per process, so that no input (a graph file
    // read from outside) can be made of shapes that all fall in one run of slots.
    std::uint64_t hash_of(const TensorShape& shape) const noexcept {
        std::uint64_t hash = seed_ ^ shape.extents.size();
        for (const std::uint32_t extent : shape.extents) {
            hash = (hash ^ extent) * 0x9E3779B97F4A7C15U;
        }
        return hash;
    }
    // A loop the compiler keeps inline, where comparing the lists would call memcmp. The extents
    // are reached once: through the lists, each step would ask again where they are kept.
    static bool same_extents(const TensorShape& left, const TensorShape& right) noexcept {
        const std::size_t rank = left.extents.size();
        if (rank != right.extents.size()) {
            return false;
        }
        const std::uint32_t* const left_extents = left.extents.data();
        const std::uint32_t* const right_extents = right.extents.data();
        for (std::size_t axis = 0; axis < rank; ++axis) {
            if (left_extents[axis] != right_extents[axis]) {
                return false;
            }
        }
        return true;
    }

    // The same random number for every table of the process.
    static std::uint64_t hash_seed() noexcept;
    // Keeps `shape`, which is not kept yet, and returns its number.
    std::uint32_t intern_new(TensorShape&& shape, std::uint64_t hash);
    // The first empty slot from the one `hash` names: where a shape not kept yet goes.
    std::size_t free_slot(std::uint64_t hash) const noexcept;
    void grow_slots();

    ChunkedVector<std::uint32_t, 1024> shape_of_value_;
    // The distinct shapes, in the order they were first seen: few, and read on every lookup, so
    // kept in one array, reached with one step fewer than a chunked list.
    std::vector<TensorShape> shapes_;
    // An open-addressed set of the distinct shapes: a slot holds 1 + a shape's number, or 0 when
    // empty. Its size is a power of two, 2^(64 - slot_shift_), and it is kept at most a quarter
    // full, so that a shape is most often in the first slot its hash names.
    std::vector<std::uint32_t> slots_;
    unsigned slot_shift_ = 64;
    std::uint64_t seed_ = hash_seed();
};

}  // namespace zel_codegen::graph::detail
