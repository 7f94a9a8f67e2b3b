#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/operation_table.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph {

// Structured repetition, held as plain data: every structure owns what it holds, and identifiers
// inside it refer to values and sequences by number only.

// How deeply repeat bodies may nest: a repeat of the graph has a body at level 1, a repeat inside
// that body one at level 2, and so on to this level; the builder refuses a repeat whose body would
// lie deeper. Whatever walks a graph (the printers, copying, destruction, readers of its
// structure) may therefore recurse once per level. 64 levels is far more than loops over layers,
// heads and steps need, and keeps such a walk to a small part of even a small thread stack.
inline constexpr std::size_t max_repeat_depth = 64;

// A nested scope of operations with values and shapes of its own. Its operations may repeat in
// turn, down to max_repeat_depth levels of bodies.
struct Region {
    // The values through which the region receives its inputs.
    std::vector<ValueId> arguments;
    OperationTable operations;
    // The values the region hands back at the end of an iteration.
    std::vector<ValueId> yields;
    std::map<ValueId, TensorShape> value_shapes;
};

// The payload of a repeat operation: its body runs `count` times. Of the operation's operands, the
// first `carried_inputs` are carried from one iteration to the next and the next `invariant_inputs`
// are the same in every iteration; the members of each iterated sequence are taken one per
// iteration.
struct Repeat {
    std::uint32_t count = 0;
    std::uint64_t carried_inputs = 0;
    std::uint64_t invariant_inputs = 0;
    std::vector<ValueSequenceId> iterated_inputs{};
    Region body{};
};

// A named, ordered list of values of a graph.
struct ValueSequence {
    ValueSequenceId id;
    std::string name;
    std::vector<ValueId> values;
};

}  // namespace zel_codegen::graph
