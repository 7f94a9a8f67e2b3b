#include "zel_codegen/graph/operation_table.hpp"

#include <utility>

#include "zel_codegen/vector_growth.hpp"

namespace zel_codegen::graph {

OperationTable& OperationTable::operator=(OperationTable other) noexcept {
    records_ = std::move(other.records_);
    views_ = std::move(other.views_);
    transposes_ = std::move(other.transposes_);
    repeats_ = std::move(other.repeats_);
    return *this;
}

// The lists are built, and room made for the entry and the record, before the payload is taken
// over: the appends after that cannot throw.
void OperationTable::append(detail::OpKind::Repeat&& kind, std::span<const ValueId> operands,
                            ValueId first_result, std::size_t result_count) {
    OperandList inputs(operands.begin(), operands.end());
    ResultList results;
    results.reserve(result_count);
    for (std::size_t index = 0; index < result_count; ++index) {
        results.push_back(
            detail::make_id<ValueId>(first_result.number() + static_cast<std::uint32_t>(index)));
    }
    zel_codegen::detail::reserve_geometrically(repeats_, repeats_.size() + 1);
    records_.make_room(1);
    const auto entry = static_cast<std::uint32_t>(repeats_.size());
    repeats_.push_back(detail::RepeatEntry{std::move(inputs), std::move(results), std::move(kind)});
    append_record(detail::OpKind::Repeat::operation_kind, {.entry = entry}, {}, first_result);
}

}  // namespace zel_codegen::graph
