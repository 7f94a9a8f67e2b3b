#pragma once

// Internal to the library, not part of its interface: installed only because an OperationTable
// keeps a repeat's payload in this form, so the type must be complete wherever a table is. Callers
// create operations through the builder operations of ComputeGraph and read their kinds through
// KindView; nothing here may be used directly, and all of it may change without notice.

#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/export.hpp"
#include "zel_codegen/graph/graph_error.hpp"
#include "zel_codegen/graph/operation_kind.hpp"
#include "zel_codegen/graph/options.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"
#include "zel_codegen/small_vector.hpp"

namespace zel_codegen::graph {
struct Repeat;
}

namespace zel_codegen::graph::detail {

// The shapes of an operation's inputs in operand order, borrowed for one call of a rule.
using RuleInputs = std::span<const TensorShape* const>;

// The shapes of an operation's results in result order: one for every kind but Repeat.
using ResultShapes = SmallVector<TensorShape, 1>;

// Frees a repeat payload. It is defined where Repeat is complete, so that an OpKind can own a
// payload whose type holds operations, and so kinds, in turn.
struct ZEL_CODEGEN_API RepeatDeleter {
    void operator()(graph::Repeat* repeat) const noexcept;
};

// What an operation computes, with its options.
class OpKind {
  public:
    // Batched matrix multiplication of two inputs.
    struct Gemm {
        static constexpr OperationKind operation_kind = OperationKind::Gemm;
        GemmOptions options;
    };
    // Element-wise GELU of one input.
    struct Gelu {
        static constexpr OperationKind operation_kind = OperationKind::Gelu;
    };
    // Element-wise addition of two broadcast inputs.
    struct Add {
        static constexpr OperationKind operation_kind = OperationKind::Add;
        AddOptions options;
    };
    // One input seen under other extents.
    struct View {
        static constexpr OperationKind operation_kind = OperationKind::View;
        ViewOptions options;
    };
    // Fused attention over a query, a key and a value.
    struct FlashAttention {
        static constexpr OperationKind operation_kind = OperationKind::FlashAttention;
        AttentionOptions options;
    };
    // A structured loop. The payload is boxed so that the common kinds stay small; a copy copies
    // the payload, body and nested repeats included.
    struct ZEL_CODEGEN_API Repeat {
        static constexpr OperationKind operation_kind = OperationKind::Repeat;
        Repeat(std::unique_ptr<graph::Repeat, RepeatDeleter> payload) noexcept
            : payload(std::move(payload)) {}
        Repeat(const Repeat& other);
        Repeat(Repeat&& other) noexcept = default;
        // A copy that throws leaves this kind as it was.
        Repeat& operator=(const Repeat& other);
        Repeat& operator=(Repeat&& other) noexcept = default;
        ~Repeat() = default;

        std::unique_ptr<graph::Repeat, RepeatDeleter> payload;
    };
    // One input with its axes reordered.
    struct Transpose {
        static constexpr OperationKind operation_kind = OperationKind::Transpose;
        TransposeOptions options;
    };
    // Normalization of an input over its last axes, then a scale and a bias.
    struct LayerNorm {
        static constexpr OperationKind operation_kind = OperationKind::LayerNorm;
        LayerNormOptions options;
    };
    // Element-wise ReLU of one input.
    struct Relu {
        static constexpr OperationKind operation_kind = OperationKind::Relu;
    };
    // One alternative per kind, in the order of OperationKind.
    using Variant =
        std::variant<Gemm, Gelu, Add, View, FlashAttention, Repeat, Transpose, LayerNorm, Relu>;

    OpKind(Variant variant) noexcept : variant_(std::move(variant)) {}
    // Built in place from one alternative, with no variant between to move from and destroy.
    template <class Alternative>
    requires(!std::is_same_v<std::remove_cvref_t<Alternative>, Variant> &&
             !std::is_same_v<std::remove_cvref_t<Alternative>, OpKind>) OpKind(Alternative&& kind)
    noexcept(std::is_nothrow_constructible_v<std::remove_cvref_t<Alternative>, Alternative>)
        : variant_(std::in_place_type<std::remove_cvref_t<Alternative>>,
                   std::forward<Alternative>(kind)) {}

    static OpKind gemm(GemmOptions options) noexcept { return OpKind(Gemm{options}); }
    static OpKind view(ViewOptions options) noexcept { return OpKind(View{std::move(options)}); }
    static OpKind flash_attention(AttentionOptions options) noexcept {
        return OpKind(FlashAttention{options});
    }

    // Infers the result shapes from the input shapes with the kind's rule, or returns the rule's
    // refusal. Pure: the same inputs always give the same answer. Repeat is always refused: the
    // shapes of its results are those of the values it carries.
    Expected<ResultShapes, GraphError> result_shapes(RuleInputs inputs) const;
    // The same for the kinds of one result, every kind but Repeat: that one shape, without the
    // list around it.
    Expected<TensorShape, GraphError> result_shape(RuleInputs inputs) const;

  private:
    Variant variant_;
};

static_assert(
    []<std::size_t... position>(std::index_sequence<position...>) {
        return std::variant_size_v<OpKind::Variant> == operation_kind_count &&
               ((std::variant_alternative_t<position, OpKind::Variant>::operation_kind ==
                 static_cast<OperationKind>(position)) &&
                ...);
    }(std::make_index_sequence<std::variant_size_v<OpKind::Variant>>()),
    "OpKind has one alternative per kind, in the order of OperationKind");

}  // namespace zel_codegen::graph::detail
