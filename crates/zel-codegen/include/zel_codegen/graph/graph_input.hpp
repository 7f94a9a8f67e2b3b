#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zel_codegen/chunked_vector.hpp"
#include "zel_codegen/graph/detail/shape_table.hpp"
#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"
#include "zel_codegen/indexed_range.hpp"

namespace zel_codegen::graph {

enum class GraphInputKind : std::uint8_t {
    // Data the host supplies when the graph runs.
    Host = 0,
    // A parameter (a weight) of the computation.
    Parameter = 1,
};

// A named input of a graph and the value that stands for it inside the graph: a view made as the
// graph is read, valid until the graph next changes.
struct GraphInput {
    // Never empty; names need not be unique.
    std::string_view name;
    GraphInputKind kind;
    ValueId value;
    const TensorShape& shape;
};

namespace detail {

// An input as a graph keeps it: its name is among the graph's names, and its shape is its value's.
struct InputRecord {
    std::size_t name_offset;
    std::size_t name_size;
    ValueId value;
    GraphInputKind kind;
};

using InputRecords = ChunkedVector<InputRecord, 64>;

}  // namespace detail

// A read-only view of a graph's inputs in the order they were added: a random-access range of
// GraphInput views, valid until the graph next changes.
class InputList : public IndexedRange<InputList> {
  public:
    InputList() noexcept = default;
    InputList(const detail::InputRecords& records, const std::string& names,
              const detail::ShapeTable& shapes) noexcept
        : records_(&records), names_(&names), shapes_(&shapes) {}

    std::size_t size() const noexcept { return records_ == nullptr ? 0 : records_->size(); }
    // Requires index < size().
    GraphInput operator[](std::size_t index) const noexcept {
        const detail::InputRecord& record = (*records_)[index];
        return GraphInput{std::string_view(names_->data() + record.name_offset, record.name_size),
                          record.kind, record.value, (*shapes_)[record.value.number()]};
    }

  private:
    const detail::InputRecords* records_ = nullptr;
    const std::string* names_ = nullptr;
    const detail::ShapeTable* shapes_ = nullptr;
};

}  // namespace zel_codegen::graph
