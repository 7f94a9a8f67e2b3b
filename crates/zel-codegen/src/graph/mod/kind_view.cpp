/*
 * Names operation kinds through kind_traits, and gives typed access to an operation's options. A
 * KindView takes the operation's record and table. Each accessor returns the options only when the
 * record's kind matches, and null otherwise. Gemm, Add, FlashAttention and LayerNorm options sit
 * inline in the record. View, Transpose and Repeat options sit in the table at the record's entry
 * index.
 */
#include "zel_codegen/graph/kind_view.hpp"

#include <ostream>
#include <string>

namespace zel_codegen::graph {

std::ostream& operator<<(std::ostream& out, OperationKind kind) {
    return out << kind_traits(kind).name;
}

std::string to_string(OperationKind kind) {
    return std::string(kind_traits(kind).name);
}

// The view copies the operation's record and table handles, so its results stay valid only while
// these handles do.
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
    // A view's options are at record_->options.entry in the table's views.
    return record_->kind == OperationKind::View ? &table_->views_[record_->options.entry] : nullptr;
}

const AttentionOptions* KindView::flash_attention() const noexcept {
    return record_->kind == OperationKind::FlashAttention ? &record_->options.attention : nullptr;
}

const TransposeOptions* KindView::transpose() const noexcept {
    return record_->kind == OperationKind::Transpose ? &table_->transposes_[record_->options.entry]
                                                     : nullptr;
}

const LayerNormOptions* KindView::layer_norm() const noexcept {
    return record_->kind == OperationKind::LayerNorm ? &record_->options.layer_norm : nullptr;
}

// Returns the payload held by the repeat entry, so the pointer lives only as long as that entry.
const Repeat* KindView::repeat() const noexcept {
    return record_->kind == OperationKind::Repeat
               ? table_->repeats_[record_->options.entry].kind.payload.get()
               : nullptr;
}

}  // namespace zel_codegen::graph
