#pragma once

#include "zel_codegen/export.hpp"
#include "zel_codegen/graph/operation.hpp"
#include "zel_codegen/graph/operation_kind.hpp"
#include "zel_codegen/graph/operation_table.hpp"
#include "zel_codegen/graph/options.hpp"
#include "zel_codegen/graph/repeat.hpp"

namespace zel_codegen::graph {

// A read-only view of an operation's kind and options, for code generators: the operation's kind is
// closed to callers, so that operations are made only through the builder operations. Each options
// accessor gives the options when the operation is of that kind, else nothing (a null pointer);
// Gelu and Relu have no options.
// The view refers into the table that holds the operation and is valid until that table next
// changes.
class ZEL_CODEGEN_API KindView {
  public:
    explicit KindView(const Operation& operation) noexcept;

    OperationKind kind() const noexcept;

    const GemmOptions* gemm() const noexcept;
    const AddOptions* add() const noexcept;
    const ViewOptions* view() const noexcept;
    const AttentionOptions* flash_attention() const noexcept;
    const TransposeOptions* transpose() const noexcept;
    const LayerNormOptions* layer_norm() const noexcept;
    // The count, the division of the operands into carried and invariant ones, the iterated
    // sequences and the body region, whose operations are again Operation records.
    const Repeat* repeat() const noexcept;

  private:
    const detail::OperationRecord* record_;
    const OperationTable* table_;
};

}  // namespace zel_codegen::graph
