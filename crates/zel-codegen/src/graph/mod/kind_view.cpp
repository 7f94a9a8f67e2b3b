#include "zel_codegen/graph/kind_view.hpp"

#include <ostream>
#include <string>
#include <type_traits>
#include <variant>

#include "graph/mod/text_form.hpp"
#include "graph/op/op_kind.hpp"

namespace zel_codegen::graph {
namespace {

// OperationKind numbers the kinds in the order of OpKind's alternatives.
template <class Kind, OperationKind number>
constexpr bool same_position = std::is_same_v<
    std::variant_alternative_t<static_cast<std::size_t>(number), op::OpKind::Variant>, Kind>;
static_assert(std::variant_size_v<op::OpKind::Variant> == 6 &&
              same_position<op::OpKind::Gemm, OperationKind::Gemm> &&
              same_position<op::OpKind::Gelu, OperationKind::Gelu> &&
              same_position<op::OpKind::Add, OperationKind::Add> &&
              same_position<op::OpKind::View, OperationKind::View> &&
              same_position<op::OpKind::FlashAttention, OperationKind::FlashAttention> &&
              same_position<op::OpKind::Repeat, OperationKind::Repeat>);

// The options of `kind` when it is a `Kind`, else a null pointer.
template <class Kind>
auto options_of(const op::OpKind& kind) noexcept -> const decltype(Kind::options)* {
    const Kind* alternative = std::get_if<Kind>(&kind.variant());
    return alternative != nullptr ? &alternative->options : nullptr;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, OperationKind kind) {
    switch (kind) {
        case OperationKind::Gemm:
            return out << "Gemm";
        case OperationKind::Gelu:
            return out << "Gelu";
        case OperationKind::Add:
            return out << "Add";
        case OperationKind::View:
            return out << "View";
        case OperationKind::FlashAttention:
            return out << "FlashAttention";
        case OperationKind::Repeat:
            return out << "Repeat";
    }
    return out;
}

std::string to_string(OperationKind kind) {
    return text_form(kind);
}

KindView::KindView(const Operation& operation) noexcept : kind_(&op::kind_of(operation)) {}

OperationKind KindView::kind() const noexcept {
    return static_cast<OperationKind>(kind_->variant().index());
}

const GemmOptions* KindView::gemm() const noexcept {
    return options_of<op::OpKind::Gemm>(*kind_);
}

const AddOptions* KindView::add() const noexcept {
    return options_of<op::OpKind::Add>(*kind_);
}

const ViewOptions* KindView::view() const noexcept {
    return options_of<op::OpKind::View>(*kind_);
}

const AttentionOptions* KindView::flash_attention() const noexcept {
    return options_of<op::OpKind::FlashAttention>(*kind_);
}

const Repeat* KindView::repeat() const noexcept {
    const auto* alternative = std::get_if<op::OpKind::Repeat>(&kind_->variant());
    return alternative != nullptr ? alternative->payload.get() : nullptr;
}

}  // namespace zel_codegen::graph
