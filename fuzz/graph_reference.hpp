#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zel_codegen/graph/operation_kind.hpp"

// A second statement of the graph layer's rules and of what a graph stores, written from the rules
// themselves and sharing no code with the library but its list of kinds, so that the graph fuzzer
// can hold the library against it call by call. Plain types only: extents are a std::vector,
// values plain numbers.
namespace zel_fuzz {

using Extents = std::vector<std::uint32_t>;

// Why a request must be refused: the error's alternative and its text form, which shows every
// field.
struct Refusal {
    enum class Kind {
        EmptyName,
        UnknownValue,
        UnknownSequence,
        EmptyRepeat,
        ShortSequence,
        YieldArity,
        InvalidShape,
        SequenceShape,
        YieldShape
    };

    Kind kind;
    std::string text;

    static Refusal empty_name();
    static Refusal unknown_value(std::uint32_t value);
    static Refusal unknown_sequence(std::uint32_t sequence);
    static Refusal empty_repeat();
    static Refusal short_sequence(std::uint32_t sequence, std::uint64_t available,
                                  std::uint32_t required);
    static Refusal yield_arity(std::uint64_t expected, std::uint64_t actual);
    // No message of the rules holds a character that the text form escapes.
    static Refusal invalid_shape(std::string_view message);
    static Refusal sequence_shape(std::uint64_t entry);
    static Refusal yield_shape(std::uint64_t index);
};

// What a request must give: the extents of its one result, or its refusal.
using Outcome = std::variant<Extents, Refusal>;

// An operation kind, one of the library's list of kinds, with the options its rule reads and the
// graph stores.
struct Rule {
    using Kind = zel_codegen::graph::OperationKind;

    Kind kind;
    bool transpose_left = false;
    bool transpose_right = false;
    Extents view_target = {};
    bool causal = false;
    // The bits of an explicit single-precision attention scale; none for the scale derived from the
    // query width.
    std::optional<std::uint32_t> scale_bits = {};
    Extents permutation = {};
    std::int32_t axis = -1;
    // The bits of the single-precision epsilon of a layer normalization; 1e-5 by default.
    std::uint32_t epsilon_bits = 0x3727c5ac;
};

// The outcome of `rule` over operands of the given extents, in operand order.
Outcome rule_outcome(const Rule& rule, std::span<const Extents> operands);

// The element count of `extents` when it fits in 64 bits.
std::optional<std::uint64_t> element_count(const Extents& extents);

// [2, 3, 4]
std::string extents_text(const Extents& extents);

struct ReferenceRepeat;

// An operation as a scope stores it.
struct ReferenceOperation {
    Rule rule;
    std::vector<std::uint32_t> operands;
    std::vector<std::uint32_t> results;
    // The payload of a repeat; none for any other kind.
    std::unique_ptr<ReferenceRepeat> repeat;
};

// The values and operations of a graph or of a repeat's body. Values are numbered densely from 0 in
// order of creation, inputs, arguments and operation results alike, so value n is the n-th shape
// recorded; operations are numbered by position.
class ReferenceScope {
  public:
    std::uint64_t size() const { return shapes_.size(); }
    bool has(std::uint32_t value) const { return value < shapes_.size(); }
    const Extents& shape(std::uint32_t value) const { return shapes_[value]; }
    const std::vector<ReferenceOperation>& operations() const { return operations_; }

    // What appending an operation of one result must give: the first operand the scope does not
    // have is refused before the rule is asked.
    Outcome operation(const Rule& rule, std::span<const std::uint32_t> operands) const;

    // The first of `values` the scope does not have, as a refusal.
    std::optional<Refusal> unknown(std::span<const std::uint32_t> values) const;

    // Records the next value, one that no operation gives (an input or an argument).
    void record(Extents shape) { shapes_.push_back(std::move(shape)); }
    // Records an operation whose results have the given shapes, numbered next.
    void append(ReferenceOperation operation, std::span<const Extents> result_shapes);

  private:
    std::vector<Extents> shapes_;
    std::vector<ReferenceOperation> operations_;
};

// The payload of a repeat: its body's arguments are the body's first values, one per carried
// value, one per invariant value, one per iterated sequence.
struct ReferenceRepeat {
    std::uint32_t count = 0;
    std::uint64_t carried = 0;
    std::uint64_t invariant = 0;
    std::vector<std::uint32_t> iterated;
    ReferenceScope body;
    std::vector<std::uint32_t> yields;

    std::uint64_t arguments() const { return carried + invariant + iterated.size(); }
};

struct ReferenceInput {
    std::string name;
    bool parameter;
    std::uint32_t value;
};

struct ReferenceSequence {
    std::string name;
    std::vector<std::uint32_t> values;
};

// A whole graph: its scope, and the inputs, sequences and outputs only a graph has.
class ReferenceGraph : public ReferenceScope {
  public:
    const std::vector<ReferenceInput>& inputs() const { return inputs_; }
    const std::vector<ReferenceSequence>& sequences() const { return sequences_; }
    const std::vector<std::uint32_t>& outputs() const { return outputs_; }

    // Only the empty name is refused.
    static std::optional<Refusal> input_refusal(std::string_view name);
    void add_input(std::string_view name, bool parameter, Extents shape);

    std::optional<Refusal> output_refusal(std::uint32_t value) const;
    // Lists `value` unless it is listed already.
    void mark_output(std::uint32_t value);

    // EmptyName, then the first unknown member, then the first member whose shape differs from the
    // first member's.
    std::optional<Refusal> sequence_refusal(std::string_view name,
                                            std::span<const std::uint32_t> values) const;
    void add_sequence(std::string_view name, std::vector<std::uint32_t> values);

  private:
    std::vector<ReferenceInput> inputs_;
    std::vector<ReferenceSequence> sequences_;
    std::vector<std::uint32_t> outputs_;
};

// What a repeat is asked to run over.
struct RepeatRequest {
    std::uint32_t count = 0;
    std::vector<std::uint32_t> carried;
    std::vector<std::uint32_t> invariant;
    std::vector<std::uint32_t> iterated;
};

// How many bodies deep repeats may nest: a repeat of the graph has its body at depth 1.
inline constexpr std::size_t max_repeat_depth = 64;

// The shapes of a repeat's body arguments, or the refusal that comes before the body is built: a
// body deeper than max_repeat_depth, then EmptyRepeat, then the first unknown carried or invariant
// value of `scope`, then for each iterated sequence of `graph` in turn UnknownSequence or
// ShortSequence. `depth` is the number of bodies around `scope`, 0 for the graph.
std::variant<std::vector<Extents>, Refusal> repeat_arguments(const ReferenceScope& scope,
                                                             std::size_t depth,
                                                             const ReferenceGraph& graph,
                                                             const RepeatRequest& request);

// The refusal of a finished body's yields: YieldArity, then the first yield that is not a value
// of the body, then the first yield whose shape differs from its carried value's.
std::optional<Refusal> yields_refusal(const ReferenceScope& body, std::uint64_t carried,
                                      std::span<const std::uint32_t> yields);

}  // namespace zel_fuzz
