/*
 * Prints an optional shape as "None" or "Some(shape)". A std::optional<TensorShape> is turned into
 * an OptionalShapeRef so that both types share one format, and each to_string goes through
 * text_form.
 */
#include "zel_codegen/graph/optional_shape_ref.hpp"

#include <ostream>

#include "graph/mod/text_form.hpp"

namespace zel_codegen::graph {

std::ostream& operator<<(std::ostream& out, OptionalShapeRef shape) {
    if (!shape) {
        return out << "None";
    }
    return out << "Some(" << *shape << ')';
}

std::ostream& operator<<(std::ostream& out, const std::optional<TensorShape>& shape) {
    // An empty optional becomes an empty reference, which prints "None".
    return out << (shape ? OptionalShapeRef(*shape) : OptionalShapeRef());
}

std::string to_string(OptionalShapeRef shape) {
    return text_form(shape);
}
std::string to_string(const std::optional<TensorShape>& shape) {
    return text_form(shape);
}

}  // namespace zel_codegen::graph
