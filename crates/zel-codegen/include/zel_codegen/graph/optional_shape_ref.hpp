#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "zel_codegen/export.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph {

// A read-only reference to a shape, or nothing: what a graph answers when asked for the shape of a
// value, without copying it. The reference stays valid until the graph is next changed.
class OptionalShapeRef {
  public:
    constexpr OptionalShapeRef() noexcept = default;
    constexpr explicit OptionalShapeRef(const TensorShape& shape) noexcept : shape_(&shape) {}

    constexpr bool has_value() const noexcept { return shape_ != nullptr; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    // Throws std::bad_optional_access when there is no shape.
    const TensorShape& value() const {
        if (shape_ == nullptr) {
            throw std::bad_optional_access();
        }
        return *shape_;
    }
    // Require has_value().
    const TensorShape& operator*() const noexcept { return *shape_; }
    const TensorShape* operator->() const noexcept { return shape_; }

    // Both absent, or both present with equal shapes. Comparing with a TensorShape compares with a
    // present shape.
    friend bool operator==(OptionalShapeRef left, OptionalShapeRef right) noexcept {
        return left.has_value() == right.has_value() && (!left || *left == *right);
    }
    friend bool operator==(OptionalShapeRef left,
                           const std::optional<TensorShape>& right) noexcept {
        return left == (right ? OptionalShapeRef(*right) : OptionalShapeRef());
    }

  private:
    const TensorShape* shape_ = nullptr;
};

// Text forms of a present or absent shape: Some(TensorShape([8, 64, 32])), or None.
ZEL_CODEGEN_API std::ostream& operator<<(std::ostream& out, OptionalShapeRef shape);
ZEL_CODEGEN_API std::ostream& operator<<(std::ostream& out, const std::optional<TensorShape>& shape);
ZEL_CODEGEN_API std::string to_string(OptionalShapeRef shape);
ZEL_CODEGEN_API std::string to_string(const std::optional<TensorShape>& shape);

}  // namespace zel_codegen::graph
