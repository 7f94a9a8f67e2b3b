#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "zel_codegen/graph/compute_graph.hpp"
#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/operation.hpp"

namespace zel_codegen::eval {

// When each value of a scope may be released: after the operation at that position, the last that
// reads it; never for a value the scope hands on; at once for a value nothing reads.
class LastUse {
  public:
    static constexpr std::size_t kept = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t unread = kept - 1;

    // The graph's own scope: its operations read their operands and, through the repeats among
    // them, the members of the sequences those repeats (and the repeats nested in them) iterate.
    static LastUse of_graph(const graph::ComputeGraph& graph, std::size_t value_count,
                            std::span<const graph::ValueId> kept_values);
    // A repeat body's scope, read by its operations; its yields are kept.
    static LastUse of_region(const graph::Region& region, std::size_t value_count);

    std::size_t operator[](graph::ValueId value) const noexcept {
        return positions_[value.number()];
    }

  private:
    explicit LastUse(std::size_t value_count) : positions_(value_count, unread) {}
    void read(graph::ValueId value, std::size_t position) { positions_[value.number()] = position; }
    void keep(std::span<const graph::ValueId> values);

    std::vector<std::size_t> positions_;
};

}  // namespace zel_codegen::eval
