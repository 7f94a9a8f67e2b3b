#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A second statement of the graph layer's shape rules and of its value store, written from the
// rules themselves and sharing no code with the library, so that the graph fuzzer can hold the
// library against it call by call. Plain types only: extents are a std::vector, values plain
// numbers.
namespace zel_fuzz {

using Extents = std::vector<std::uint32_t>;

// Why a request must be refused: the error's alternative and its one field.
struct Refusal {
    enum class Kind { EmptyName, UnknownValue, InvalidShape };

    Kind kind;
    // The operand of an UnknownValue.
    std::uint32_t value = 0;
    // The text of an InvalidShape.
    std::string message = {};
};

// What a request must give: the extents of its one result, or its refusal.
using Outcome = std::variant<Extents, Refusal>;

// An operation kind with the options its rule reads.
struct Rule {
    enum class Kind { Gemm, Gelu, Add, View, FlashAttention, Repeat };

    Kind kind;
    bool transpose_left = false;
    bool transpose_right = false;
    Extents view_target = {};
    // The bits of an explicit single-precision attention scale; none for the scale derived from the
    // query width.
    std::optional<std::uint32_t> scale_bits = {};
};

// The outcome of `rule` over operands of the given extents, in operand order.
Outcome rule_outcome(const Rule& rule, std::span<const Extents> operands);

// The element count of `extents` when it fits in 64 bits.
std::optional<std::uint64_t> element_count(const Extents& extents);

// The text form of the error a refusal stands for, such as UnknownValue(ValueId(7)).
std::string refusal_text(const Refusal& refusal);
// [2, 3, 4]
std::string extents_text(const Extents& extents);

// The values of one graph and their shapes. Values are numbered densely from 0 in order of
// creation, inputs and operation results alike, so value n is the n-th shape recorded.
class ReferenceGraph {
  public:
    std::uint64_t size() const { return shapes_.size(); }
    bool has(std::uint32_t value) const { return value < shapes_.size(); }
    const Extents& shape(std::uint32_t value) const { return shapes_[value]; }

    // What adding an input must give: only the empty name is refused.
    static Outcome input(std::string_view name, const Extents& shape);
    // What appending an operation must give: the first operand the graph does not have is refused
    // before the rule is asked.
    Outcome operation(const Rule& rule, std::span<const std::uint32_t> operands) const;

    // Records the next value, after the library accepted what the reference predicted.
    void record(Extents shape) { shapes_.push_back(std::move(shape)); }

  private:
    std::vector<Extents> shapes_;
};

}  // namespace zel_fuzz
