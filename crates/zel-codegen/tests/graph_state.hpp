#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zel_codegen/graph.hpp"

namespace zel_codegen::graph::testing {

inline ValueId value_id(std::uint32_t number) {
    return detail::make_id<ValueId>(number);
}

inline ValueSequenceId sequence_id(std::uint32_t number) {
    return detail::make_id<ValueSequenceId>(number);
}

// Everything a caller can observe of a graph, as text: its text form (inputs, operations with their
// shapes, sequences, outputs) and the identifiers the next requests would receive.
inline std::string observable_state(const ComputeGraph& graph) {
    std::uint32_t values = 0;
    while (graph.value_shape(value_id(values))) {
        ++values;
    }
    return to_text(graph) + "next value " + std::to_string(values) + ", next operation " +
           std::to_string(graph.operations().size()) + ", next sequence " +
           std::to_string(graph.sequences().size()) + '\n';
}

// An operation's operands or results, as a list that compares with another.
inline std::vector<ValueId> listed(std::span<const ValueId> values) {
    return {values.begin(), values.end()};
}

// "ValueId(n)" for a new value, or the error's text form.
inline std::string outcome(const Expected<ValueId, GraphError>& result) {
    return result ? to_string(*result) : to_string(result.error());
}

}  // namespace zel_codegen::graph::testing
