#pragma once

#include <span>

#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/small_vector.hpp"

namespace zel_codegen::graph {

// An operation's operands, in operand order; the same value may appear more than once.
using OperandList = SmallVector<ValueId, 3>;
// The values an operation produces, in result order.
using ResultList = SmallVector<ValueId, 1>;

class KindView;
class OperationTable;

namespace detail {
struct OperationRecord;
}  // namespace detail

// A read-only view of one operation node: its identifier, its operands, its results and, through
// KindView, its kind and options. A graph keeps its operations compactly and hands out these views
// as it is read; a view is valid until the graph (or the region) that holds the operation next
// changes.
class Operation {
  public:
    OperationId id;
    std::span<const ValueId> inputs;
    std::span<const ValueId> results;

  private:
    friend class KindView;
    friend class OperationTable;

    Operation(OperationId id, std::span<const ValueId> inputs, std::span<const ValueId> results,
              const detail::OperationRecord& record, const OperationTable& table) noexcept
        : id(id), inputs(inputs), results(results), record_(&record), table_(&table) {}

    const detail::OperationRecord* record_;
    const OperationTable* table_;
};

}  // namespace zel_codegen::graph
