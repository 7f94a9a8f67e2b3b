#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zel_codegen/chunked_vector.hpp"
#include "zel_codegen/export.hpp"
#include "zel_codegen/graph/detail/op_kind.hpp"
#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/operation.hpp"
#include "zel_codegen/graph/operation_kind.hpp"
#include "zel_codegen/graph/options.hpp"
#include "zel_codegen/indexed_range.hpp"

namespace zel_codegen::graph {
namespace detail {

// An operation as a table keeps it: 32 bytes, whatever its kind. Every kind but Repeat has at most
// three operands and exactly one result, kept here with its options when they are small. A view's
// target shape, a transpose's permutation and a repeat's lists and payload are kept beside the
// records, at `options.entry`.
struct OperationRecord {
    OperationKind kind;
    std::uint8_t operand_count;
    // A GEMM's options fill what would be padding before the result.
    GemmOptions gemm;
    ValueId result;
    // The first operand_count are the operands.
    std::array<ValueId, 3> operands;
    union Options {
        AddOptions add;
        AttentionOptions attention;
        LayerNormOptions layer_norm;
        std::uint32_t entry;
    } options;
};
static_assert(sizeof(OperationRecord) == 32);

// A repeat's operands, results and payload.
struct RepeatEntry {
    OperandList inputs;
    ResultList results;
    OpKind::Repeat kind;
};

}  // namespace detail

class OperationList;

// The operations of a graph or of a region, in append order: the operation at position i has the
// identifier i. It reads as a random-access range of Operation views, each valid until the table
// next changes. A copy is deep, repeat bodies included.
class ZEL_CODEGEN_API OperationTable {
  public:
    OperationTable() noexcept = default;
    OperationTable(const OperationTable& other) = default;
    OperationTable(OperationTable&& other) noexcept = default;
    // A copy that throws leaves this table as it was.
    OperationTable& operator=(OperationTable other) noexcept;
    ~OperationTable() = default;

    std::size_t size() const noexcept { return records_.size(); }
    bool empty() const noexcept { return records_.empty(); }
    // Require index < size(), respectively !empty().
    Operation operator[](std::size_t index) const noexcept;
    Operation front() const noexcept { return (*this)[0]; }
    Operation back() const noexcept { return (*this)[size() - 1]; }
    IndexIterator<OperationList> begin() const noexcept;
    IndexIterator<OperationList> end() const noexcept;

    // Append an operation whose checks have passed, of the kind given, over `operands`. Every
    // kind but Repeat has at most three operands and the one result `result`; a repeat has
    // `result_count` results numbered from `first_result`. All or nothing: they throw only when
    // memory runs out, and then leave the table as it was.
    void append(const detail::OpKind::Gemm& kind, std::span<const ValueId> operands,
                ValueId result) {
        append_record(kind.operation_kind, {.entry = 0}, operands, result, kind.options);
    }
    void append(const detail::OpKind::Gelu& kind, std::span<const ValueId> operands,
                ValueId result) {
        append_record(kind.operation_kind, {.entry = 0}, operands, result);
    }
    void append(const detail::OpKind::Add& kind, std::span<const ValueId> operands,
                ValueId result) {
        append_record(kind.operation_kind, {.add = kind.options}, operands, result);
    }
    void append(const detail::OpKind::FlashAttention& kind, std::span<const ValueId> operands,
                ValueId result) {
        append_record(kind.operation_kind, {.attention = kind.options}, operands, result);
    }
    void append(const detail::OpKind::LayerNorm& kind, std::span<const ValueId> operands,
                ValueId result) {
        append_record(kind.operation_kind, {.layer_norm = kind.options}, operands, result);
    }
    void append(const detail::OpKind::Relu& kind, std::span<const ValueId> operands,
                ValueId result) {
        append_record(kind.operation_kind, {.entry = 0}, operands, result);
    }
    void append(detail::OpKind::View&& kind, std::span<const ValueId> operands, ValueId result) {
        append_beside(views_, std::move(kind), operands, result);
    }
    void append(detail::OpKind::Transpose&& kind, std::span<const ValueId> operands,
                ValueId result) {
        append_beside(transposes_, std::move(kind), operands, result);
    }
    void append(detail::OpKind::Repeat&& kind, std::span<const ValueId> operands,
                ValueId first_result, std::size_t result_count);

  private:
    friend class KindView;

    void append_record(OperationKind kind, detail::OperationRecord::Options options,
                       std::span<const ValueId> operands, ValueId result, GemmOptions gemm = {}) {
        assert(operands.size() <= 3);
        records_.emplace_back_from([&] {
            detail::OperationRecord record{
                .kind = kind,
                .operand_count = static_cast<std::uint8_t>(operands.size()),
                .gemm = gemm,
                .result = result,
                .operands = {result, result, result},
                .options = options,
            };
            for (std::size_t index = 0; index < operands.size(); ++index) {
                record.operands[index] = operands[index];
            }
            return record;
        });
    }

    // A kind whose options are kept beside the records: room is made for both before either
    // changes.
    template <class Kind>
    void append_beside(ChunkedVector<decltype(Kind::options), 64>& beside, Kind&& kind,
                       std::span<const ValueId> operands, ValueId result) {
        beside.make_room(1);
        records_.make_room(1);
        const auto entry = static_cast<std::uint32_t>(beside.size());
        beside.push_back(std::move(kind.options));
        append_record(kind.operation_kind, {.entry = entry}, operands, result);
    }

    ChunkedVector<detail::OperationRecord, 128> records_;
    ChunkedVector<ViewOptions, 64> views_;
    ChunkedVector<TransposeOptions, 64> transposes_;
    std::vector<detail::RepeatEntry> repeats_;
};

// A read-only view of an OperationTable, as a graph hands its operations out: a random-access
// range of Operation views, valid until the table next changes.
class OperationList : public IndexedRange<OperationList> {
  public:
    OperationList() noexcept = default;
    OperationList(const OperationTable& table) noexcept : table_(&table) {}

    std::size_t size() const noexcept { return table_ == nullptr ? 0 : table_->size(); }
    // Requires index < size().
    Operation operator[](std::size_t index) const noexcept { return (*table_)[index]; }

  private:
    const OperationTable* table_ = nullptr;
};

inline Operation OperationTable::operator[](std::size_t index) const noexcept {
    const detail::OperationRecord& record = records_[index];
    const OperationId id = detail::make_id<OperationId>(static_cast<std::uint32_t>(index));
    if (record.kind == OperationKind::Repeat) [[unlikely]] {
        const detail::RepeatEntry& entry = repeats_[record.options.entry];
        return Operation(id, std::span(entry.inputs.data(), entry.inputs.size()),
                         std::span(entry.results.data(), entry.results.size()), record, *this);
    }
    return Operation(id, std::span(record.operands.data(), record.operand_count),
                     std::span(&record.result, 1), record, *this);
}

inline IndexIterator<OperationList> OperationTable::begin() const noexcept {
    return OperationList(*this).begin();
}

inline IndexIterator<OperationList> OperationTable::end() const noexcept {
    return OperationList(*this).end();
}

}  // namespace zel_codegen::graph
