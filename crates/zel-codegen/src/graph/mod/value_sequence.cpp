/*
 * Registers a named sequence of values in the graph. The name must be nonempty, every value must
 * have a known shape, and every value must share the first one's shape. The new id is the
 * sequence's index in sequences_.
 */
#include <string>
#include <utility>

#include "graph/mod/identifier_supply.hpp"
#include "graph/mod/nonempty.hpp"
#include "graph/mod/operand_shapes.hpp"
#include "zel_codegen/graph/compute_graph.hpp"

namespace zel_codegen::graph {

Expected<ValueSequenceId, GraphError> ComputeGraph::value_sequence(std::string_view name,
                                                                   std::vector<ValueId> values) {
    if (auto named = nonempty(name); !named) {
        return unexpected(std::move(named).error());
    }
    OperandShapes shapes;
    if (auto known = collect_operand_shapes(*this, values, shapes); !known) {
        return unexpected(std::move(known).error());
    }
    // Each shape is compared with the first, and the error names the first differing index: shapes
    // [4], [4], [2] fail with entry 2.
    for (std::size_t entry = 1; entry < shapes.size(); ++entry) {
        if (*shapes[entry] != *shapes[0]) {
            return unexpected(SequenceShape{entry});
        }
    }
    // Checked before the id is made, so the index fits the 32-bit id.
    require_identifiers(sequences_.size(), 1, identifier_capacity, "sequence");

    const ValueSequenceId id =
        detail::make_id<ValueSequenceId>(static_cast<std::uint32_t>(sequences_.size()));
    sequences_.push_back(ValueSequence{id, std::string(name), std::move(values)});
    return id;
}

}  // namespace zel_codegen::graph
