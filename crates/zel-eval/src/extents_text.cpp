#include "extents_text.hpp"

#include <cstddef>

namespace zel_codegen::eval {

std::string extents_text(const graph::TensorShape& shape) {
    std::string text = "[";
    for (std::size_t axis = 0; axis < shape.rank(); ++axis) {
        if (axis > 0) {
            text += ", ";
        }
        text += std::to_string(shape.extents[axis]);
    }
    return text + "]";
}

}  // namespace zel_codegen::eval
