#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/export.hpp"
#include "zel_codegen/graph/detail/shape_table.hpp"
#include "zel_codegen/graph/graph_error.hpp"
#include "zel_codegen/graph/graph_input.hpp"
#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/operation.hpp"
#include "zel_codegen/graph/operation_builder.hpp"
#include "zel_codegen/graph/operation_table.hpp"
#include "zel_codegen/graph/optional_shape_ref.hpp"
#include "zel_codegen/graph/options.hpp"
#include "zel_codegen/graph/repeat.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph {

// A tensor computation: named inputs, and operations over values already in the graph, each of
// whose result shapes is inferred and checked as it is appended. A graph that exists is therefore
// always shape-consistent.
//
// Every builder operation (those below and those of OperationBuilder) returns the identifiers it
// created, or a GraphError and no change at all: every check runs before the first change, so a
// refused request leaves the graph exactly as it was, and the next request receives the identifiers
// the refused one would have.
//
// Values (inputs and operation results share one counter) and operations are numbered densely from
// 0. A graph hands out at most 4294967295 identifiers of each kind, so 4294967294 is the largest
// number; a request that would need one more throws std::length_error, as a full standard container
// does, and leaves the graph unchanged.
//
// A graph owns everything it holds and takes no locks: reading needs shared access, every builder
// operation exclusive access.
class ZEL_CODEGEN_API ComputeGraph : public OperationBuilder<ComputeGraph> {
  public:
    ComputeGraph() noexcept = default;

    // A copy is deep and independent of the original, repeat bodies included; a copy assignment
    // that throws leaves the target as it was. A move takes every list over without touching its
    // elements and leaves the source empty; assigning a graph to itself, by copy or by move,
    // leaves it as it was.
    ComputeGraph(const ComputeGraph& other) = default;
    ComputeGraph(ComputeGraph&& other) noexcept = default;
    ComputeGraph& operator=(const ComputeGraph& other);
    ComputeGraph& operator=(ComputeGraph&& other) noexcept;
    ~ComputeGraph() = default;

    // The shape recorded for `value`, or nothing when this graph has no such value. Copies nothing;
    // the reference stays valid until the graph is next changed.
    OptionalShapeRef value_shape(ValueId value) const noexcept;

    // Adds a named input of the given shape. Only an empty name is refused (EmptyName): names may
    // repeat and are not trimmed, and every shape is accepted.
    Expected<ValueId, GraphError> host_input(std::string_view name, TensorShape shape);
    Expected<ValueId, GraphError> parameter(std::string_view name, TensorShape shape);

    // Marks `value` as an output of the graph, in constant time. Marking an output again changes
    // nothing: each value is listed once, at the position where it was first marked. An unknown
    // value is UnknownValue.
    Expected<void, GraphError> mark_output(ValueId value);

    // Creates a named sequence of values of this graph, numbered from the graph's own sequence
    // counter, for repeats to take one member per iteration. A repeat's body receives every member
    // through one argument, so all members must have the shape of the first: the first that does
    // not is refused as SequenceShape with its position. Refusals in order: EmptyName, then
    // UnknownValue for the first unknown member, then SequenceShape. Members may repeat, and a
    // sequence may be empty.
    Expected<ValueSequenceId, GraphError> value_sequence(std::string_view name,
                                                         std::vector<ValueId> values);

    // Read access, for code generators: read-only, and valid until the graph is next changed.
    //
    // The inputs in the order they were added.
    InputList inputs() const noexcept { return InputList(inputs_, input_names_, shapes_); }
    // The operations in append order, which is a dependency order: every operand of an operation
    // is an input or a result of an operation before it. The operation at position i has the
    // identifier i; KindView reads its kind and options.
    OperationList operations() const noexcept { return operations_; }
    // The values marked as outputs, in the order they were first marked.
    std::span<const ValueId> outputs() const noexcept { return outputs_; }
    // The value sequences; the sequence at position i has the identifier i.
    std::span<const ValueSequence> sequences() const noexcept { return sequences_; }

  private:
    friend class OperationBuilder<ComputeGraph>;

    // The builder's shared steps.
    Expected<ValueId, GraphError> input(std::string_view name, GraphInputKind kind,
                                        TensorShape&& shape);

    // The store's append path, for requests whose checks have passed: the two appends check only
    // for identifier exhaustion before they change anything. Kinds and shapes are taken over, not
    // copied.
    ValueId append_input(std::string_view name, GraphInputKind kind, TensorShape&& shape);
    // A repeat: moves the result shapes out of `shapes`; returns the results.
    ResultList append_operation(detail::OpKind::Repeat&& kind, std::span<const ValueId> operands,
                                std::span<TensorShape> shapes);
    // An operation of one result, the path of every builder but repeat: keeps `shape` as the
    // result's and returns the result. Defined beside the builders, which alone call it.
    template <class Kind>
    ValueId append_operation(Kind&& kind, std::span<const ValueId> operands, TensorShape&& shape);

    // Inputs and operations are kept compactly, in chunks, so appending never moves what the graph
    // holds and costs the same however large the graph has grown. An input's name is kept in
    // input_names_, its shape as its value's.
    detail::InputRecords inputs_;
    std::string input_names_;
    std::vector<ValueSequence> sequences_;
    // In append order: the operation at position i has the identifier i.
    OperationTable operations_;
    std::vector<ValueId> outputs_;
    // is_output_[n] tells whether the value numbered n is in outputs_; values beyond its end are
    // not.
    std::vector<bool> is_output_;
    // shapes_[n] is the shape of the value numbered n. Values are numbered densely from 0, so this
    // table is also the graph's set of values, [0, shapes_.size()), in ascending order.
    detail::ShapeTable shapes_;
};

// Inline: every append looks up the shapes of its operands through it.
inline OptionalShapeRef ComputeGraph::value_shape(ValueId value) const noexcept {
    if (value.number() >= shapes_.size()) {
        return {};
    }
    return OptionalShapeRef(shapes_[value.number()]);
}

}  // namespace zel_codegen::graph
