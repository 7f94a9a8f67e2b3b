/*
 * Formats a shape's extents as a bracketed, comma-separated decimal list. Each extent is written
 * with to_chars into a small buffer, so the stream's locale and format flags never apply.
 */
#include "extents_text.hpp"

#include <charconv>
#include <iterator>
#include <ostream>
#include <sstream>

namespace zel_codegen::eval {

void write_extents(std::ostream& out, const graph::TensorShape& shape) {
    out.put('[');
    for (std::size_t axis = 0; axis < shape.rank(); ++axis) {
        if (axis > 0) {
            out.write(", ", 2);
        }
        // Sixteen characters hold any 32-bit extent, which has at most 10 digits.
        char digits[16];
        const auto written =
            std::to_chars(std::begin(digits), std::end(digits), shape.extents[axis]);
        out.write(digits, written.ptr - digits);
    }
    out.put(']');
}

std::string extents_text(const graph::TensorShape& shape) {
    std::ostringstream text;
    write_extents(text, shape);
    return std::move(text).str();
}

}  // namespace zel_codegen::eval
