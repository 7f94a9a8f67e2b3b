#pragma once

#include <cstddef>
#include <cstdint>

namespace zel_codegen::graph {

// How many identifiers of each kind a graph, and each repeat body, may hand out: 4294967295, so
// that 4294967294 is the largest number. Only tests change it, to reach the limit; it is read on
// every append and written by nothing else. Appends check values and sequences alone: every
// operation adds at least one value, so a scope never holds more operations than values, and the
// value identifiers run out first.
extern std::uint32_t identifier_capacity;

// Throws std::length_error saying that every identifier of `kind` has been handed out.
[[noreturn]] void identifiers_exhausted(const char* kind);

// Throws std::length_error unless `wanted` more identifiers fit after the `used` ones. The throw is
// out of line so that the check itself inlines into every append.
inline void require_identifiers(std::size_t used, std::size_t wanted, std::uint32_t capacity,
                                const char* kind) {
    if (wanted > capacity || used > capacity - wanted) [[unlikely]] {
        identifiers_exhausted(kind);
    }
}

}  // namespace zel_codegen::graph
