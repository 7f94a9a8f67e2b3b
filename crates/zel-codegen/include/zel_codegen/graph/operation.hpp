#pragma once

#include <span>
#include <utility>

#include "zel_codegen/graph/detail/op_kind.hpp"
#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/small_vector.hpp"

namespace zel_codegen::graph {

// An operation's operands, in operand order; the same value may appear more than once.
using OperandList = SmallVector<ValueId, 3>;
// The values an operation produces, in result order.
using ResultList = SmallVector<ValueId, 1>;

class Operation;

namespace detail {
// Read access to an operation's kind, for the library itself.
const OpKind& kind_of(const Operation& operation) noexcept;
}  // namespace detail

// One operation node: its identifier, its operands, its results and, closed to callers, its kind.
class Operation {
  public:
    // Takes the lists and the kind over: each part is moved once, straight into place.
    Operation(OperationId id, OperandList&& inputs, ResultList&& results,
              detail::OpKind&& kind) noexcept
        : id(id), inputs(std::move(inputs)), results(std::move(results)), kind_(std::move(kind)) {}
    // An operation of one result, its lists built in place; only more operands than fit inline
    // allocate, and so may throw.
    Operation(OperationId id, std::span<const ValueId> inputs, ValueId result,
              detail::OpKind&& kind)
        : id(id), inputs(inputs.begin(), inputs.end()), results{result}, kind_(std::move(kind)) {}

    OperationId id;
    OperandList inputs;
    ResultList results;

  private:
    friend const detail::OpKind& detail::kind_of(const Operation& operation) noexcept;

    detail::OpKind kind_;
};

inline const detail::OpKind& detail::kind_of(const Operation& operation) noexcept {
    return operation.kind_;
}

}  // namespace zel_codegen::graph
