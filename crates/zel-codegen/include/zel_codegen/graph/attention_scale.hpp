#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <variant>

namespace zel_codegen::graph {

// The scale of attention scores: either derived from the query width, or an explicit
// single-precision value kept as its exact bit pattern. Nothing is checked when a scale is made;
// the attention rule refuses a scale that is not finite and positive when the operation is
// appended.
class AttentionScale {
  public:
    // No explicit value: the scale is the inverse square root of the query width.
    struct InverseSqrtQueryWidth {};
    // An explicit value, as the bits of an IEEE 754 single-precision number.
    struct ValueBits {
        std::uint32_t bits;
    };
    using Variant = std::variant<InverseSqrtQueryWidth, ValueBits>;

    constexpr AttentionScale(InverseSqrtQueryWidth scale = {}) noexcept : variant_(scale) {}
    constexpr AttentionScale(ValueBits scale) noexcept : variant_(scale) {}

    // Keeps `scale` bit for bit, NaN payloads and signed zeros included.
    static constexpr AttentionScale value(float scale) noexcept {
        return ValueBits{std::bit_cast<std::uint32_t>(scale)};
    }

    // The explicit value, bit for bit as it was given, or nothing.
    constexpr std::optional<float> as_value() const noexcept {
        if (const ValueBits* explicit_value = std::get_if<ValueBits>(&variant_)) {
            return std::bit_cast<float>(explicit_value->bits);
        }
        return std::nullopt;
    }

    constexpr const Variant& variant() const noexcept { return variant_; }

  private:
    Variant variant_;
};

}  // namespace zel_codegen::graph
