#pragma once

#include <charconv>
#include <cstdint>
#include <ostream>

namespace zel_codegen::graph {

// Writes `number` in plain decimal. Text forms are compared and read back as text, so they take
// neither the digit grouping of a locale nor the base or width a caller's stream carries.
inline void write_decimal(std::ostream& out, std::uint64_t number) {
    char digits[20];
    const char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.write(digits, end - digits);
}

}  // namespace zel_codegen::graph
