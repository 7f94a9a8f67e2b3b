#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zel_codegen/export.hpp"

namespace zel_codegen::graph {

// What an operation computes, as callers read it. Every list of kinds comes from this one: code
// that treats kinds one by one switches over it with no default, so that the compiler names every
// such place when a kind is added, or reads the kind's entry in operation_kinds below.
enum class OperationKind : std::uint8_t {
    Gemm,
    Gelu,
    Add,
    View,
    FlashAttention,
    Repeat,
    Transpose,
    LayerNorm,
    Relu,
};

// The number of kinds. Relu is the last: a kind added after it moves this, and the table below
// must then have its entry.
inline constexpr std::size_t operation_kind_count =
    static_cast<std::size_t>(OperationKind::Relu) + 1;

// What every operation of a kind has in common.
struct KindTraits {
    OperationKind kind;
    // The kind's name, as the text form writes it.
    std::string_view name;
    // How many operands the kind's builder takes; none for a repeat, which takes its carried and
    // invariant values, any number of them.
    std::optional<std::size_t> operands;
    // How many results it has; none for a repeat, which has one per carried value.
    std::optional<std::size_t> results;
    // The names of its options, in the order of their record's fields and of the text form.
    std::span<const std::string_view> options;
};

namespace detail {
inline constexpr std::string_view gemm_options[] = {"transpose_left", "transpose_right"};
inline constexpr std::string_view add_options[] = {"broadcasting"};
inline constexpr std::string_view view_options[] = {"shape"};
inline constexpr std::string_view attention_options[] = {"causal", "scale"};
inline constexpr std::string_view repeat_options[] = {"count", "carried", "invariant", "iterated"};
inline constexpr std::string_view transpose_options[] = {"permutation"};
inline constexpr std::string_view layer_norm_options[] = {"axis", "epsilon"};
}  // namespace detail

// Every kind's traits, at the position its enumerator numbers.
inline constexpr std::array<KindTraits, operation_kind_count> operation_kinds{{
    {OperationKind::Gemm, "Gemm", 2, 1, detail::gemm_options},
    {OperationKind::Gelu, "Gelu", 1, 1, {}},
    {OperationKind::Add, "Add", 2, 1, detail::add_options},
    {OperationKind::View, "View", 1, 1, detail::view_options},
    {OperationKind::FlashAttention, "FlashAttention", 3, 1, detail::attention_options},
    {OperationKind::Repeat, "Repeat", std::nullopt, std::nullopt, detail::repeat_options},
    {OperationKind::Transpose, "Transpose", 1, 1, detail::transpose_options},
    {OperationKind::LayerNorm, "LayerNorm", 3, 1, detail::layer_norm_options},
    {OperationKind::Relu, "Relu", 1, 1, {}},
}};

static_assert(
    [] {
        for (std::size_t position = 0; position < operation_kinds.size(); ++position) {
            if (static_cast<std::size_t>(operation_kinds[position].kind) != position ||
                operation_kinds[position].name.empty()) {
                return false;
            }
        }
        return true;
    }(),
    "operation_kinds holds one entry per kind, each at the position its enumerator numbers");

constexpr const KindTraits& kind_traits(OperationKind kind) noexcept {
    return operation_kinds[static_cast<std::size_t>(kind)];
}

// Text form, the kind's name: Gemm, Gelu, Add, View, FlashAttention, Repeat, Transpose, LayerNorm
// or Relu.
ZEL_CODEGEN_API std::ostream& operator<<(std::ostream& out, OperationKind kind);
ZEL_CODEGEN_API std::string to_string(OperationKind kind);

}  // namespace zel_codegen::graph
