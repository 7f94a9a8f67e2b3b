#pragma once

#include <charconv>
#include <concepts>
#include <ostream>

namespace zel_codegen::graph {

// Writes `number` in plain decimal. Text forms are compared and read back as text, so they take
// neither the digit grouping of a locale nor the base or width a caller's stream carries.
template <std::integral Number>
void write_decimal(std::ostream& out, Number number) {
    // A sign and the 20 digits of the largest 64-bit number.
    char digits[21];
    const char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.write(digits, end - digits);
}

}  // namespace zel_codegen::graph
