#pragma once

#include <cstddef>
#include <span>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/export.hpp"
#include "zel_codegen/graph/detail/op_kind.hpp"
#include "zel_codegen/graph/graph_error.hpp"
#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/operation.hpp"
#include "zel_codegen/graph/operation_builder.hpp"
#include "zel_codegen/graph/optional_shape_ref.hpp"
#include "zel_codegen/graph/repeat.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph {

class ComputeGraph;

// The scope in which a repeat's body is built, handed to the body's builder for the duration of
// the call. It offers the graph's operation vocabulary (OperationBuilder) over values of its own:
// the body numbers its values and operations from 0, independently of the graph, starting with its
// arguments in this order: one per carried value, one per invariant value, one per iterated
// sequence, each of the shape of what it stands for. Values of the enclosing graph are not values
// of the body; they reach it only through the arguments. Repeats appended here nest, and iterate
// over sequences of the same graph.
class ZEL_CODEGEN_API RepeatBody : public OperationBuilder<RepeatBody> {
  public:
    RepeatBody(const RepeatBody&) = delete;
    RepeatBody& operator=(const RepeatBody&) = delete;

    // The arguments that stand for the carried values: the values of the previous iteration, or
    // the repeat's operands in the first.
    std::span<const ValueId> carried() const noexcept;
    // The arguments that stand for the invariant values.
    std::span<const ValueId> invariant() const noexcept;
    // The arguments that stand for each iterated sequence's member of the current iteration.
    std::span<const ValueId> iterated() const noexcept;

    // The shape of a value of the body, or nothing.
    OptionalShapeRef value_shape(ValueId value) const noexcept;

    // The graph whose sequences this body's repeats may iterate over.
    const ComputeGraph& graph() const noexcept { return *graph_; }

    // How many bodies, this one included, enclose the operations appended here: 1 for the body of
    // a repeat of the graph. At most max_repeat_depth.
    std::size_t depth() const noexcept { return depth_; }

  private:
    template <class Scope>
    friend class OperationBuilder;

    RepeatBody(const ComputeGraph& graph, std::span<const TensorShape> argument_shapes,
               std::size_t carried, std::size_t invariant, std::size_t depth);

    ResultList append_operation(detail::OpKind::Repeat&& kind, std::span<const ValueId> operands,
                                std::span<TensorShape> shapes);
    template <class Kind>
    ValueId append_operation(Kind&& kind, std::span<const ValueId> operands, TensorShape&& shape);

    // Hands the region over once `yields` pass their checks: one per carried value, each a value of
    // the body of its carried value's shape.
    Expected<Region, GraphError> finish(std::span<const ValueId> yields) &&;

    const ComputeGraph* graph_;
    Region region_;
    std::size_t carried_;
    std::size_t invariant_;
    std::size_t depth_;
};

}  // namespace zel_codegen::graph
