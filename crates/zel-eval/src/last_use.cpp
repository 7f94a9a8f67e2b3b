/*
 * Builds, for one scope, the position after which each value may be released. of_graph walks the
 * graph's top-level operations and of_region walks a repeat body's operations; each calls read
 * with the current position, so a later reader overwrites an earlier one. keep runs last, so the
 * values the scope hands on end as kept whatever read them. Values nothing reads keep the unread
 * mark the constructor sets.
 */
#include "last_use.hpp"

#include "zel_codegen/graph/kind_view.hpp"
#include "zel_codegen/graph/repeat.hpp"

namespace zel_codegen::eval {

namespace {

// Calls `read` with every member of every sequence that `operation` iterates, itself or through
// repeats nested in its body.
template <class Read>
void for_each_iterated_member(const graph::ComputeGraph& graph, const graph::Operation& operation,
                              const Read& read) {
    // Only repeats iterate sequences; any other operation adds no reads here.
    const graph::Repeat* repeat = graph::KindView(operation).repeat();
    if (repeat == nullptr) {
        return;
    }
    for (const graph::ValueSequenceId sequence : repeat->iterated_inputs) {
        for (const graph::ValueId member : graph.sequences()[sequence.number()].values) {
            read(member);
        }
    }
    // Nested repeats are walked at the outer operation's position, so their members live until
    // that operation ends.
    for (const graph::Operation& nested : repeat->body.operations) {
        for_each_iterated_member(graph, nested, read);
    }
}

}  // namespace

void LastUse::keep(std::span<const graph::ValueId> values) {
    for (const graph::ValueId value : values) {
        positions_[value.number()] = kept;
    }
}

LastUse LastUse::of_graph(const graph::ComputeGraph& graph, std::size_t value_count,
                          std::span<const graph::ValueId> kept_values) {
    LastUse last(value_count);
    std::size_t position = 0;
    for (const graph::Operation& operation : graph.operations()) {
        for (const graph::ValueId operand : operation.inputs) {
            last.read(operand, position);
        }
        // Iterated members take the same position as the operands: a member read through the
        // repeat at position 3 is released only after it.
        for_each_iterated_member(graph, operation,
                                 [&](graph::ValueId member) { last.read(member, position); });
        ++position;
    }
    // keep must follow the reads, which would otherwise overwrite the kept mark with a position.
    last.keep(kept_values);
    return last;
}

LastUse LastUse::of_region(const graph::Region& region, std::size_t value_count) {
    LastUse last(value_count);
    // Only direct operands are recorded here; members iterated by repeats inside the body are not.
    for (std::size_t position = 0; position < region.operations.size(); ++position) {
        for (const graph::ValueId operand : region.operations[position].inputs) {
            last.read(operand, position);
        }
    }
    last.keep(region.yields);
    return last;
}

}  // namespace zel_codegen::eval
