#include "zel_codegen/graph/kind_view.hpp"

#include <ostream>
#include <string>

#include "graph/mod/text_form.hpp"

namespace zel_codegen::graph {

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

KindView::KindView(const Operation& operation) noexcept
    : record_(operation.record_), table_(operation.table_) {}

OperationKind KindView::kind() const noexcept {
    return record_->kind;
}

const GemmOptions* KindView::gemm() const noexcept {
    return record_->kind == OperationKind::Gemm ? &record_->gemm : nullptr;
}

const AddOptions* KindView::add() const noexcept {
    return record_->kind == OperationKind::Add ? &record_->options.add : nullptr;
}

const ViewOptions* KindView::view() const noexcept {
    return record_->kind == OperationKind::View ? &table_->views_[record_->options.entry] : nullptr;
}

const AttentionOptions* KindView::flash_attention() const noexcept {
    return record_->kind == OperationKind::FlashAttention ? &record_->options.attention : nullptr;
}

const Repeat* KindView::repeat() const noexcept {
    return record_->kind == OperationKind::Repeat
               ? table_->repeats_[record_->options.entry].kind.payload.get()
               : nullptr;
}

}  // namespace zel_codegen::graph
