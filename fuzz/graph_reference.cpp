/*
 * Computes, apart from the library, the outcome each operation rule must give for operands of
 * given extents and the refusals that building a graph must give, and records accepted graphs as
 * plain vectors. rule_outcome dispatches by kind to per-rule helpers, which share broadcast and
 * the last-two-axes helpers and return either the result's extents or a Refusal built by the
 * Refusal factories. ReferenceScope numbers values densely in shapes_ and checks operands with
 * unknown before reading any shape; ReferenceGraph adds inputs, sequences and outputs. The refusal
 * checks and repeat_arguments are asked before the matching add or append, which refuse nothing
 * themselves.
 */
#include "graph_reference.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace zel_fuzz {
namespace {

// The rule helpers in this file refuse through this, so rule_outcome's refusals are all of kind
// InvalidShape.
Outcome invalid(std::string_view message) {
    return Refusal::invalid_shape(message);
}

Outcome wrong_arity() {
    return invalid("wrong input arity");
}

// `extents` with 1s put in front up to `rank` axes.
Extents padded(const Extents& extents, std::size_t rank) {
    // Precondition: rank is at least extents.size(), which broadcast ensures by passing the larger
    // rank; for example [4, 5] padded to rank 3 gives [1, 4, 5].
    Extents result(rank - extents.size(), 1);
    result.insert(result.end(), extents.begin(), extents.end());
    return result;
}

// Both lists padded in front with 1s to the same rank, then combined axis by axis from the leading
// one: equal extents stay, an extent of 1 gives way to the other one, any other pair is refused.
Outcome broadcast(const Extents& left, const Extents& right) {
    // For example [3, 1, 5] against [4, 5]: the right pads to [1, 4, 5], then 3 against 1 gives 3,
    // 1 against 4 gives 4 and 5 against 5 gives 5, so [3, 4, 5]; [2] against [3] is refused at its
    // only axis.
    const std::size_t rank = std::max(left.size(), right.size());
    const Extents left_padded = padded(left, rank);
    const Extents right_padded = padded(right, rank);
    Extents result;
    for (std::size_t axis = 0; axis < rank; ++axis) {
        const std::uint32_t l = left_padded[axis];
        const std::uint32_t r = right_padded[axis];
        if (l == r) {
            result.push_back(l);
        } else if (l == 1) {
            result.push_back(r);
        } else if (r == 1) {
            result.push_back(l);
        } else {
            // The first incompatible axis from the leading end names the refusal, and no later
            // axis is checked.
            return invalid("dimensions " + std::to_string(l) + " and " + std::to_string(r) +
                           " cannot be broadcast");
        }
    }
    return result;
}

// Every axis but the last two. Requires rank 2 or more.
Extents batch_axes(const Extents& extents) {
    return Extents(extents.begin(), extents.end() - 2);
}

// The extent `from_end` places before the end: 1 is the last axis.
std::uint32_t from_end(const Extents& extents, std::size_t from_end) {
    // from_end 2 is the second-to-last axis; callers check rank 2 or more first, so the index
    // never wraps.
    return extents[extents.size() - from_end];
}

// A transposed operand is read as if its last two axes were swapped.
Extents matrix_axes_swapped(Extents extents) {
    std::swap(extents[extents.size() - 1], extents[extents.size() - 2]);
    return extents;
}

// After any transpose: left [..., rows, inner] x right [..., inner, columns].
Outcome gemm(const Rule& rule, std::span<const Extents> operands) {
    if (operands.size() != 2) {
        return wrong_arity();
    }
    // Rank is checked before the transposes and from_end reads, both of which index the last two
    // axes.
    if (operands[0].size() < 2 || operands[1].size() < 2) {
        return invalid("GEMM inputs must have rank at least two");
    }
    const Extents left = rule.transpose_left ? matrix_axes_swapped(operands[0]) : operands[0];
    const Extents right = rule.transpose_right ? matrix_axes_swapped(operands[1]) : operands[1];
    // The left's last axis must equal the right's second-to-last. Example: left [2, 3, 4] with
    // transpose_left reads as [2, 4, 3], right [3, 5] has 3 second-to-last, so they match.
    if (from_end(left, 1) != from_end(right, 2)) {
        return invalid("GEMM inner dimensions do not match");
    }
    // Batch axes broadcast as Add does; a refusal passes through unchanged, otherwise rows and
    // columns are appended. Continuing the example, batch [2] against [] gives [2], then rows 4
    // and columns 5 give [2, 4, 5].
    Outcome result = broadcast(batch_axes(left), batch_axes(right));
    if (Extents* extents = std::get_if<Extents>(&result)) {
        extents->push_back(from_end(left, 2));
        extents->push_back(from_end(right, 1));
    }
    return result;
}

// Single-precision bits order like the numbers they stand for as long as the sign is clear, and
// 0x7f800000 is positive infinity: everything strictly between +0 and it is finite and positive,
// subnormals included, and NaNs and negatives lie outside.
bool valid_scale(std::uint32_t bits) {
    return bits > 0 && bits < 0x7f800000;
}

// query [..., rows, width], key [..., keys, width], value [..., keys, value width].
Outcome attention(const Rule& rule, std::span<const Extents> operands) {
    if (operands.size() != 3) {
        return wrong_arity();
    }
    const Extents& query = operands[0];
    const Extents& key = operands[1];
    const Extents& value = operands[2];
    if (query.size() < 2 || key.size() < 2 || value.size() < 2) {
        return invalid("FlashAttention inputs must have rank at least two");
    }
    // The query and key widths must agree, and key and value must share their number of keys.
    if (from_end(query, 1) != from_end(key, 1) || from_end(key, 2) != from_end(value, 2)) {
        return invalid("FlashAttention head or sequence dimensions do not match");
    }
    // Without scale_bits the scale is derived and nothing is checked; an explicit one must pass
    // valid_scale, and only after the extents have matched.
    if (rule.scale_bits && !valid_scale(*rule.scale_bits)) {
        return invalid("attention scale must be finite and positive");
    }
    // Key and value batches broadcast first and their refusal wins; only then is the query's batch
    // broadcast against their result. Example: query [8, 16, 64], key [1, 32, 64], value [32, 128]
    // give key-value batch [1], then [8], then rows 16 and value width 128, so [8, 16, 128].
    const Outcome key_value = broadcast(batch_axes(key), batch_axes(value));
    if (std::holds_alternative<Refusal>(key_value)) {
        return key_value;
    }
    Outcome result = broadcast(batch_axes(query), std::get<Extents>(key_value));
    if (Extents* extents = std::get_if<Extents>(&result)) {
        extents->push_back(from_end(query, 2));
        extents->push_back(from_end(value, 1));
    }
    return result;
}

// Whether two lists of extents hold the same number of elements, in time linear in their ranks. A
// product is 0 exactly when an extent is; other products are compared by their remainders modulo
// three primes near 2^64, so two different products would have to differ by a multiple of about
// 2^190 to pass for equal, far beyond any difference a fuzzer finds among products of 32-bit
// extents.
bool same_element_count(const Extents& left, const Extents& right) {
    // Any list holding a 0 has no elements, so two such lists agree whatever their other extents:
    // [0, 5] and [3, 0] count equal, while [0] and [] (which counts 1) do not.
    const bool left_empty = std::ranges::count(left, 0u) != 0;
    const bool right_empty = std::ranges::count(right, 0u) != 0;
    if (left_empty || right_empty) {
        return left_empty == right_empty;
    }
    for (const std::uint64_t prime :
         {18446744073709551557ull, 18446744073709551533ull, 18446744073709551521ull}) {
        const auto remainder = [prime](const Extents& extents) {
            // An empty list leaves the product at 1, so [] and [1, 1] count equal. The 128-bit
            // multiply keeps product times a 32-bit extent exact before reducing, so each step
            // ends below the prime. Example: [2, 3] and [6] both leave 6 under every prime.
            std::uint64_t product = 1;
            for (const std::uint32_t extent : extents) {
                product = static_cast<std::uint64_t>(static_cast<unsigned __int128>(product) *
                                                     extent % prime);
            }
            return product;
        };
        if (remainder(left) != remainder(right)) {
            return false;
        }
    }
    return true;
}

Outcome view(const Rule& rule, std::span<const Extents> operands) {
    if (operands.size() != 1) {
        return wrong_arity();
    }
    // The count is compared before zeros are refused, so a count mismatch is the refusal reported
    // when both apply, and a zero target passes the first check only against an operand that also
    // holds a zero.
    if (!same_element_count(operands[0], rule.view_target)) {
        return invalid("view must preserve element count");
    }
    if (std::ranges::count(rule.view_target, 0u) != 0) {
        return invalid("view dimensions must be nonzero");
    }
    // The result is the target itself whatever the operand's rank: [2, 3, 4] viewed as [6, 4]
    // gives [6, 4].
    return rule.view_target;
}

// Axis i of the result is axis permutation[i] of the operand: the permutation lists every axis
// once, which its sorted copy shows as 0, 1, 2, ...
Outcome transpose(const Rule& rule, std::span<const Extents> operands) {
    if (operands.size() != 1) {
        return wrong_arity();
    }
    const Extents& input = operands[0];
    // Checks run length, then range, then duplicates, and the first that fails names the refusal.
    if (rule.permutation.size() != input.size()) {
        return invalid("transpose permutation length differs from the input rank");
    }
    if (std::ranges::count_if(rule.permutation,
                              [&](std::uint32_t axis) { return axis >= input.size(); }) != 0) {
        return invalid("transpose permutation names an axis out of range");
    }
    // With length and range already checked, no repeated axis is enough for the sorted copy to be
    // exactly 0 up to rank minus 1.
    Extents sorted = rule.permutation;
    std::ranges::sort(sorted);
    if (std::ranges::adjacent_find(sorted) != sorted.end()) {
        return invalid("transpose permutation names an axis twice");
    }
    Extents result;
    // Example: input [2, 3, 4] with permutation [2, 0, 1] gives [4, 2, 3].
    for (const std::uint32_t axis : rule.permutation) {
        result.push_back(input[axis]);
    }
    return result;
}

// x, then a scale and a bias each of x's extents from the axis on; the result is x's shape. The
// epsilon is held to the attention scale's condition, finite and positive.
Outcome layer_norm(const Rule& rule, std::span<const Extents> operands) {
    if (operands.size() != 3) {
        return wrong_arity();
    }
    // Epsilon is checked before the operands' extents, so a bad epsilon is what gets refused even
    // when scale or bias also mismatch.
    if (!valid_scale(rule.epsilon_bits)) {
        return invalid("LayerNorm epsilon must be finite and positive");
    }
    const Extents& x = operands[0];
    const auto rank = static_cast<std::int64_t>(x.size());
    // Axes may count from the end and lie in [-rank, rank), so a rank-0 x refuses every axis.
    if (rule.axis < -rank || rule.axis >= rank) {
        return invalid("LayerNorm axis is out of range");
    }
    // Example: x [4, 8, 16] with axis -2 gives first 1, so scale and bias must both be exactly [8,
    // 16]; the default axis -1 normalizes only [16].
    const std::int64_t first = rule.axis < 0 ? rank + rule.axis : rule.axis;
    const Extents normalized(x.begin() + first, x.end());
    if (operands[1] != normalized) {
        return invalid("LayerNorm scale must have the normalized extents");
    }
    if (operands[2] != normalized) {
        return invalid("LayerNorm bias must have the normalized extents");
    }
    return x;
}

}  // namespace

Outcome rule_outcome(const Rule& rule, std::span<const Extents> operands) {
    switch (rule.kind) {
        case Rule::Kind::Gemm:
            return gemm(rule, operands);
        // Gelu and Relu take one operand, whose extents are the result.
        case Rule::Kind::Gelu:
        case Rule::Kind::Relu:
            if (operands.size() != 1) {
                return wrong_arity();
            }
            return operands[0];
        case Rule::Kind::Add:
            // The first two operands broadcast; any further ones are not looked at.
            if (operands.size() < 2) {
                return wrong_arity();
            }
            return broadcast(operands[0], operands[1]);
        case Rule::Kind::View:
            return view(rule, operands);
        case Rule::Kind::FlashAttention:
            return attention(rule, operands);
        case Rule::Kind::Repeat:
            // Repeat is always refused here; its argument and yield shapes are judged by
            // repeat_arguments and yields_refusal.
            return invalid("repeat result shapes are defined by carried values");
        case Rule::Kind::Transpose:
            return transpose(rule, operands);
        case Rule::Kind::LayerNorm:
            return layer_norm(rule, operands);
    }
    // Reached only for a kind value outside the enumerators handled above.
    std::abort();
}

std::optional<std::uint64_t> element_count(const Extents& extents) {
    // Zero is found first, so a list holding 0 reports 0 even when its other extents alone would
    // overflow, such as three extents near 2^32 and a 0.
    if (std::ranges::count(extents, 0u) != 0) {
        return 0;
    }
    std::uint64_t count = 1;
    for (const std::uint32_t extent : extents) {
        // An overflow at any step gives no count, since the product would pass 2^64 - 1.
        if (__builtin_mul_overflow(count, extent, &count)) {
            return std::nullopt;
        }
    }
    return count;
}

// An empty list prints as [].
std::string extents_text(const Extents& extents) {
    std::string text = "[";
    for (std::size_t axis = 0; axis < extents.size(); ++axis) {
        text += (axis == 0 ? "" : ", ") + std::to_string(extents[axis]);
    }
    return text + "]";
}

// Each factory pairs a Kind with a text naming the kind and each of its fields in a fixed layout;
// a kind without fields prints as its bare name.
Refusal Refusal::empty_name() {
    return {Kind::EmptyName, "EmptyName"};
}

Refusal Refusal::unknown_value(std::uint32_t value) {
    // Example: value 7 gives UnknownValue(ValueId(7)).
    return {Kind::UnknownValue, "UnknownValue(ValueId(" + std::to_string(value) + "))"};
}

Refusal Refusal::unknown_sequence(std::uint32_t sequence) {
    return {Kind::UnknownSequence,
            "UnknownSequence(ValueSequenceId(" + std::to_string(sequence) + "))"};
}

Refusal Refusal::empty_repeat() {
    return {Kind::EmptyRepeat, "EmptyRepeat"};
}

Refusal Refusal::short_sequence(std::uint32_t sequence, std::uint64_t available,
                                std::uint32_t required) {
    return {Kind::ShortSequence, "ShortSequence { sequence: ValueSequenceId(" +
                                     std::to_string(sequence) +
                                     "), available: " + std::to_string(available) +
                                     ", required: " + std::to_string(required) + " }"};
}

Refusal Refusal::yield_arity(std::uint64_t expected, std::uint64_t actual) {
    return {Kind::YieldArity, "YieldArity { expected: " + std::to_string(expected) +
                                  ", actual: " + std::to_string(actual) + " }"};
}

Refusal Refusal::invalid_shape(std::string_view message) {
    // The message goes between quotes unescaped, for example InvalidShape("wrong input arity").
    return {Kind::InvalidShape, "InvalidShape(\"" + std::string(message) + "\")"};
}

Refusal Refusal::sequence_shape(std::uint64_t entry) {
    return {Kind::SequenceShape, "SequenceShape { entry: " + std::to_string(entry) + " }"};
}

Refusal Refusal::yield_shape(std::uint64_t index) {
    return {Kind::YieldShape, "YieldShape { index: " + std::to_string(index) + " }"};
}

// Values are checked in order, so the first missing one is named even when later ones are missing
// too.
std::optional<Refusal> ReferenceScope::unknown(std::span<const std::uint32_t> values) const {
    for (const std::uint32_t value : values) {
        if (!has(value)) {
            return Refusal::unknown_value(value);
        }
    }
    return std::nullopt;
}

Outcome ReferenceScope::operation(const Rule& rule, std::span<const std::uint32_t> operands) const {
    // Unknown operands are refused before any shape is read, since shape() indexes shapes_ without
    // a bound check.
    if (std::optional<Refusal> refusal = unknown(operands)) {
        return *std::move(refusal);
    }
    std::vector<Extents> shapes;
    for (const std::uint32_t operand : operands) {
        shapes.push_back(shape(operand));
    }
    return rule_outcome(rule, shapes);
}

void ReferenceScope::append(ReferenceOperation operation, std::span<const Extents> result_shapes) {
    // Any results the caller filled in are replaced by the next value numbers in order, keeping
    // results aligned with shapes_. Example: in a scope of 3 values, two result shapes become
    // values 3 and 4.
    operation.results.clear();
    for (const Extents& extents : result_shapes) {
        operation.results.push_back(static_cast<std::uint32_t>(shapes_.size()));
        shapes_.push_back(extents);
    }
    operations_.push_back(std::move(operation));
}

std::optional<Refusal> ReferenceGraph::input_refusal(std::string_view name) {
    if (name.empty()) {
        return Refusal::empty_name();
    }
    return std::nullopt;
}

void ReferenceGraph::add_input(std::string_view name, bool parameter, Extents shape) {
    // The input's number is size() read before record pushes the shape, so it names the shape
    // recorded next.
    inputs_.push_back({std::string(name), parameter, static_cast<std::uint32_t>(size())});
    record(std::move(shape));
}

std::optional<Refusal> ReferenceGraph::output_refusal(std::uint32_t value) const {
    // A single value checked as a one-element span, refused as UnknownValue.
    return unknown(std::span(&value, 1));
}

void ReferenceGraph::mark_output(std::uint32_t value) {
    // The linear search keeps each value once, in order of first marking.
    if (std::ranges::find(outputs_, value) == outputs_.end()) {
        outputs_.push_back(value);
    }
}

std::optional<Refusal> ReferenceGraph::sequence_refusal(
    std::string_view name, std::span<const std::uint32_t> values) const {
    if (name.empty()) {
        return Refusal::empty_name();
    }
    if (std::optional<Refusal> refusal = unknown(values)) {
        return refusal;
    }
    // Every member is compared with the first; an empty or one-member list passes once its name is
    // nonempty and its members are known.
    for (std::size_t entry = 1; entry < values.size(); ++entry) {
        if (shape(values[entry]) != shape(values[0])) {
            return Refusal::sequence_shape(entry);
        }
    }
    return std::nullopt;
}

void ReferenceGraph::add_sequence(std::string_view name, std::vector<std::uint32_t> values) {
    // Stored without checks; sequence_refusal gives the refusals to ask first.
    sequences_.push_back({std::string(name), std::move(values)});
}

std::variant<std::vector<Extents>, Refusal> repeat_arguments(const ReferenceScope& scope,
                                                             std::size_t depth,
                                                             const ReferenceGraph& graph,
                                                             const RepeatRequest& request) {
    // A repeat of the graph is asked at depth 0, so depths 0 to 63 pass and a request at depth 64,
    // whose body would sit at 65, is refused.
    if (depth >= max_repeat_depth) {
        return Refusal::invalid_shape("repeat nesting exceeds " + std::to_string(max_repeat_depth) +
                                      " levels");
    }
    // A zero count and an empty carried list both give EmptyRepeat; empty invariant or iterated
    // lists are allowed.
    if (request.count == 0 || request.carried.empty()) {
        return Refusal::empty_repeat();
    }
    std::vector<Extents> shapes;
    // Shapes are appended carried, then invariant, then iterated, matching the body's argument
    // numbering; all carried values are checked and appended before any invariant one is checked.
    for (const auto* values : {&request.carried, &request.invariant}) {
        if (std::optional<Refusal> refusal = scope.unknown(*values)) {
            return *std::move(refusal);
        }
        for (const std::uint32_t value : *values) {
            shapes.push_back(scope.shape(value));
        }
    }
    // Iterated entries index the graph's sequences, not values of the scope.
    for (const std::uint32_t sequence : request.iterated) {
        if (sequence >= graph.sequences().size()) {
            return Refusal::unknown_sequence(sequence);
        }
        const std::vector<std::uint32_t>& members = graph.sequences()[sequence].values;
        // A sequence needs at least count members; its first stands for all of them, since
        // sequence_refusal requires every member to share its shape, and a count above 0 makes
        // front() exist.
        if (members.size() < request.count) {
            return Refusal::short_sequence(sequence, members.size(), request.count);
        }
        shapes.push_back(graph.shape(members.front()));
    }
    return shapes;
}

std::optional<Refusal> yields_refusal(const ReferenceScope& body, std::uint64_t carried,
                                      std::span<const std::uint32_t> yields) {
    // Arity comes first, so every index below is within the carried arguments.
    if (yields.size() != carried) {
        return Refusal::yield_arity(carried, yields.size());
    }
    if (std::optional<Refusal> refusal = body.unknown(yields)) {
        return refusal;
    }
    // Example: with 2 carried values, yields 0 and 1 must have the shapes of body values %0 and
    // %1.
    for (std::size_t index = 0; index < yields.size(); ++index) {
        // The carried values are the body's first arguments.
        if (body.shape(yields[index]) != body.shape(static_cast<std::uint32_t>(index))) {
            return Refusal::yield_shape(index);
        }
    }
    return std::nullopt;
}

}  // namespace zel_fuzz
