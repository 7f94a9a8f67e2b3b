// Drives one ComputeGraph through a sequence of builder calls decoded from the fuzzer's bytes and,
// after every call, holds everything the graph stores against the reference model: every input's
// name, kind and shape; every operation's operands, results, kind and options, repeat bodies
// included; the sequences, the outputs, every value's shape and the text form. A refused call must
// give the reference's error and leave all of it as it was, at the same addresses. Small graphs are
// compared whole after every call; large ones on their new tail and a spot that moves from call to
// call, and whole at the end. The text and DOT forms are written only while what they print, names
// and extents, is short. The first disagreement aborts with a description of the call.
//
// Input format, read front to back; past the end every byte reads 0. Each call starts with a byte
// whose value modulo 19 selects it:
//   0 host_input   name, shape
//   1 parameter    name, shape
//   2 view         operand, view target
//   3 gemm_with_options              operand, operand, flags: with bit 2 set gemm instead, with the
//                                    default options; else with bit 3 set bit 0 transpose_left and
//                                    bit 1 transpose_right, and with bit 3 clear transposes drawn
//                                    from the operands' shapes: the first set, from that of bits 0
//                                    and 1 on and with a transpose before none, under which the
//                                    inner extents agree, so that stored transposes are frequent
//   4 flash_attention_with_options   operand, operand, operand, attention options; with bit 3 of
//                                    their flags set flash_attention, with the default options
//   5 OpKind::result_shapes directly: a byte selecting the kind modulo the number of kinds, in the
//     order of OperationKind, a byte giving the number of operand shapes modulo 5, those shapes,
//     then the kind's options as above (a view's target and a permutation derive from the first
//     shape, the transposes and a layer normalization's axis from the first two)
//   6 host_input on a second graph, whose identifiers become the foreign operands: shape
//   7 gelu         operand
//   8 add          operand, operand
//   9 add_with_options   operand, operand
//  10 mark_output  operand
//  11 value_sequence     name, a byte giving the number of members modulo 6, those operands
//  12 repeat       repeat request, body
//  13 a byte modulo 6: move the graph out and back, move-assign it out and back, move-assign it
//     to itself, copy it and go on with the copy, copy-assign it over a graph with inputs of its
//     own and go on with that, or copy-assign it to itself
//  14 a byte: even appends that many times four GELUs in a chain from a recent value, odd adds that
//     many times four inputs of one name and shape, decoded once; a graph of many thousands of
//     values, checked value by value as it grows
//  15 repeats nested as deep as a byte modulo max_repeat_depth + 2, one level past the limit
//     (max_nesting levels in all per input), each body repeating over its first argument and
//     yielding the result, the innermost yielding its argument
//  16 transpose    operand, permutation
//  17 layer_norm_with_options        operand, normalized operand, normalized operand, layer
//                                    normalization options; with bit 0 of their flags set
//                                    layer_norm, with the default options
//  18 relu         operand
// Inside a repeat's body the calls are those that append to any scope, a byte modulo 10 selecting
// view, gemm_with_options, flash_attention_with_options, gelu, add, add_with_options, repeat,
// transpose, layer_norm_with_options or relu.
//
// name:    a byte modulo 5: the empty name, " ", " \t ", a length byte modulo 32 and that many raw
//          bytes, or a two-byte length and a byte that fills it
// shape:   a byte; from 0xf0 up (once a value exists) a recent value's shape, selected by one more
//          byte; from 0xe0 up a two-byte rank modulo 4097 and a byte modulo 4 plus one giving how
//          many extents follow, repeated to fill the rank; else the rank, modulo 9, followed by
//          that many extents
// extent:  a byte modulo 8: 0, 1, 2, 3; then 4 a byte, 5 two bytes, 6 four bytes (little-endian),
//          7 a notable extent chosen by the byte's upper bits
// operand: a byte modulo 8: 0 to 3 a recent value of the scope, selected by one more byte; 4 the
//          next, unassigned identifier; 5 further beyond it by one more byte; 6 ValueId(4294967295)
//          when bit 3 is set, else any four bytes; 7 a value of the second graph, selected by one
//          more byte
// view target, once the viewed value exists: a byte modulo 4: 0 any shape; 1 the viewed shape
//          reversed; 2 with a 1 inserted at the position the next byte gives; 3 its first two
//          extents merged when their product fits in 32 bits
// attention options: flags: bit 0 causal, bit 1 an explicit scale, bit 2 made from a float
//          rather than from bits; an explicit scale is a byte, even for a notable bit pattern
//          chosen by its upper bits, odd for any four bytes
// permutation, once the transposed value exists: a byte modulo 5: 0 the value's axes rotated
//          left by one more than a byte, a cycle through every axis when that byte is 0; 1 its
//          axes in an order drawn by swapping each of its first 8 positions with a later one, a
//          byte each; 2 that order with the entry at the position one byte gives replaced by the
//          next byte modulo the rank plus 2, often an axis named twice or one out of range; 3 the
//          axes in order, with one more or, when a byte is odd, one fewer; 4 a byte modulo 9
//          giving its length and that many axes, each a byte modulo 10. Without the value, as 4.
// normalized operand, given the first operand: a byte modulo 4: 0 the most recent value whose
//          shape is the end of the first operand's, 1 the most recent one whose shape is not,
//          where there are such values and the first operand exists; else, and for 2 and 3, an
//          operand as above
// layer normalization options: flags: bit 0 as above, bit 1 an explicit epsilon, read as an
//          explicit attention scale is; then a byte modulo 4 choosing the axis: 0 and 1 the one at
//          which the scale's extents are x's last ones (counted from the front for 1), where x and
//          the scale exist and the scale is not of higher rank, else -1; 2 a byte read as a signed
//          number; 3 four bytes read as one
// repeat request: a count byte (modulo 4, or with bit 7 set the four bytes that follow); a byte
//          modulo 4 giving the number of carried operands, those; a byte modulo 3 giving the
//          number of invariant operands, those; a byte modulo 3 giving the number of iterated
//          sequences, each a byte modulo two more than the number of sequences
// body:    a byte modulo 8 giving the number of calls (none below depth max_decoded_depth), those
//          calls, and an ending byte modulo 5: yield the carried arguments; yield for each carried
//          argument the latest value of its shape; a byte modulo 4 giving a number of operands to
//          yield, those; return an error chosen by one more byte; or throw

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_reader.hpp"
#include "utf8_check.hpp"
#include "graph/op/op_kind.hpp"
#include "graph_comparison.hpp"
#include "graph_reference.hpp"
#include "zel_codegen/graph.hpp"

namespace zel_fuzz {
namespace {

namespace graph = zel_codegen::graph;
using graph::GraphError;
using graph::ValueId;
using zel_codegen::Expected;

// The calls the first byte of each selects, modulo this number.
constexpr std::uint8_t call_count = 19;
// Bounds the work of one input.
constexpr std::size_t max_calls = 1024;
constexpr std::uint64_t max_values = 1 << 16;
// Graphs this small are compared whole after every call, larger ones on their tail and a spot:
// a corruption that lasts is found by the whole comparison at the end of the input.
constexpr std::uint64_t whole_comparison_items = 16;
constexpr std::uint64_t whole_text_items = 2048;
// Decoded bodies stop appending here; nesting by call 15 goes deeper.
constexpr std::size_t max_decoded_depth = 6;
constexpr std::size_t max_nesting = 512;

constexpr std::uint32_t notable_extents[] = {4294967295, 4294967294, 2147483648, 65535,
                                             65536,      65537,      4194304,    46341};

// NaNs of both signs and a signalling one, both infinities, both zeros, the smallest and largest
// positive subnormals and a negative one, the smallest normal, the largest finite number, 0.125,
// 1 and -1.
constexpr std::uint32_t notable_scale_bits[] = {
    0x7fc00000, 0xffc00000, 0x7f800001, 0x7f800000, 0xff800000, 0x00000000, 0x80000000, 0x00000001,
    0x007fffff, 0x80000001, 0x00800000, 0x7f7fffff, 0x3e000000, 0x3f800000, 0xbf800000};

template <class T, std::size_t size>
T pick(const T (&table)[size], std::size_t selector) {
    return table[selector % size];
}

ValueId value_numbered(std::uint32_t number) {
    return graph::detail::make_id<ValueId>(number);
}

std::vector<std::uint32_t> numbers_of(std::span<const ValueId> values) {
    std::vector<std::uint32_t> numbers;
    for (const ValueId value : values) {
        numbers.push_back(value.number());
    }
    return numbers;
}

std::vector<ValueId> values_numbered(std::span<const std::uint32_t> numbers) {
    std::vector<ValueId> values;
    for (const std::uint32_t number : numbers) {
        values.push_back(value_numbered(number));
    }
    return values;
}

bool holds(const GraphError& error, Refusal::Kind kind) {
    switch (kind) {
        case Refusal::Kind::EmptyName:
            return std::holds_alternative<graph::EmptyName>(error);
        case Refusal::Kind::UnknownValue:
            return std::holds_alternative<graph::UnknownValue>(error);
        case Refusal::Kind::UnknownSequence:
            return std::holds_alternative<graph::UnknownSequence>(error);
        case Refusal::Kind::EmptyRepeat:
            return std::holds_alternative<graph::EmptyRepeat>(error);
        case Refusal::Kind::ShortSequence:
            return std::holds_alternative<graph::ShortSequence>(error);
        case Refusal::Kind::YieldArity:
            return std::holds_alternative<graph::YieldArity>(error);
        case Refusal::Kind::InvalidShape:
            return std::holds_alternative<graph::InvalidShape>(error);
        case Refusal::Kind::SequenceShape:
            return std::holds_alternative<graph::SequenceShape>(error);
        case Refusal::Kind::YieldShape:
            return std::holds_alternative<graph::YieldShape>(error);
    }
    return false;
}

// The options a rule reads, for the description of a call.
std::string options_text(const Rule& rule) {
    switch (rule.kind) {
        case Rule::Kind::Gemm:
            return std::string("transpose_left: ") + (rule.transpose_left ? "true" : "false") +
                   ", transpose_right: " + (rule.transpose_right ? "true" : "false");
        case Rule::Kind::View:
            // Long targets are cut short: the description is made for every call.
            return "target " + (rule.view_target.size() <= 8
                                    ? extents_text(rule.view_target)
                                    : "of rank " + std::to_string(rule.view_target.size()));
        case Rule::Kind::FlashAttention:
            return std::string(rule.causal ? "causal, " : "") +
                   (rule.scale_bits ? "scale bits " + std::to_string(*rule.scale_bits)
                                    : "scale from the query width");
        case Rule::Kind::Transpose:
            return "permutation " + (rule.permutation.size() <= 8
                                         ? extents_text(rule.permutation)
                                         : "of length " + std::to_string(rule.permutation.size()));
        case Rule::Kind::LayerNorm:
            return "axis " + std::to_string(rule.axis) + ", epsilon bits " +
                   std::to_string(rule.epsilon_bits);
        case Rule::Kind::Gelu:
        case Rule::Kind::Add:
        case Rule::Kind::Repeat:
        case Rule::Kind::Relu:
            return "";
    }
    return "";
}

// Errors a body returns, each with the refusal it stands for.
struct BodyError {
    GraphError error;
    Refusal refusal;
};

BodyError body_error(std::uint8_t selector) {
    switch (selector % 4) {
        case 0:
            return {graph::EmptyName{}, Refusal::empty_name()};
        case 1:
            return {graph::InvalidShape{"the body refused"},
                    Refusal::invalid_shape("the body refused")};
        case 2:
            return {graph::YieldShape{7}, Refusal::yield_shape(7)};
        default:
            return {graph::UnknownValue{value_numbered(3)}, Refusal::unknown_value(3)};
    }
}

// What a body throws; the repeat must let it through and change nothing.
struct BodyThrew {};

// How a body ended: the yields it returned, or the error it returned.
struct BodyEnd {
    std::vector<std::uint32_t> yields;
    std::optional<BodyError> error;
};

// Where a caller may hold references into the graph: for the last and one other input, its shape
// and name; for the last and one other operation, its operand and result lists; two value shapes;
// the outputs and the sequences.
struct Anchors {
    std::vector<const void*> addresses;

    friend bool operator==(const Anchors&, const Anchors&) = default;
};

// One graph, its reference model, and the calls and checks between them.
class Session {
  public:
    void call(ByteReader& bytes) {
        ++call_number_;
        const Anchors before = anchors();
        const std::uint8_t selector = bytes.byte() % call_count;
        switch (selector) {
            case 0:
                add_input(bytes, false);
                break;
            case 1:
                add_input(bytes, true);
                break;
            case 5:
                rule_only(bytes);
                break;
            case 6:
                foreign_input(bytes);
                break;
            case 10:
                mark_output(bytes);
                break;
            case 11:
                value_sequence(bytes);
                break;
            case 13:
                move_graph(bytes);
                break;
            case 14:
                grow(bytes);
                break;
            case 15:
                nest(bytes);
                break;
            default:
                scope_call(bytes, selector, graph_, model_, 0);
                break;
        }
        check_graph("afterwards");
        // Nothing was added, so nothing may have moved; a moved graph is another object.
        if (selector != 13 && counts() == counts_before_ && anchors() != before) {
            fail("the call", "changed nothing, but moved what a caller may hold");
        }
        counts_before_ = counts();
    }

    void finish() {
        // The text form of a graph of many thousands of values, or of long names, takes longer than
        // all its calls.
        if (std::string difference = whole_difference(graph_, model_, printable(whole_text_items));
            !difference.empty()) {
            fail("at the end", difference);
        }
        // Printing walks every nested body: it must not run out of stack at any depth. The DOT
        // form must be valid UTF-8 whatever bytes the names hold.
        if (printable(whole_text_items)) {
            std::ostringstream dot;
            graph::write_dot(dot, graph_);
            if (!valid_utf8(dot.view())) {
                fail("at the end", "the DOT form is not valid UTF-8");
            }
        }
    }

  private:
    // ---- Calls on any scope --------------------------------------------------------------------

    // Selectors 2 to 4, 7 to 9 and 16 to 18 name the same calls in every scope; 12 is the repeat.
    template <class Scope>
    void scope_call(ByteReader& bytes, std::uint8_t selector, Scope& scope, ReferenceScope& model,
                    std::size_t depth) {
        switch (selector) {
            case 2:
                view(bytes, scope, model);
                break;
            case 3:
                gemm(bytes, scope, model);
                break;
            case 4:
                flash_attention(bytes, scope, model);
                break;
            case 7:
                gelu(bytes, scope, model);
                break;
            case 8:
                add(bytes, scope, model, false);
                break;
            case 9:
                add(bytes, scope, model, true);
                break;
            case 16:
                transpose(bytes, scope, model);
                break;
            case 17:
                layer_norm(bytes, scope, model);
                break;
            case 18:
                relu(bytes, scope, model);
                break;
            default:
                decoded_repeat(bytes, scope, model, depth);
                break;
        }
    }

    template <class Scope>
    void view(ByteReader& bytes, Scope& scope, ReferenceScope& model) {
        const std::array operands{operand(bytes, model)};
        Rule rule{Rule::Kind::View};
        rule.view_target = view_target(bytes, known_shape(model, operands[0]));
        check_operation("view", rule, operands, model, scope,
                        scope.view(operands[0], graph::TensorShape(rule.view_target)));
    }

    template <class Scope>
    void gemm(ByteReader& bytes, Scope& scope, ReferenceScope& model) {
        const std::array operands{operand(bytes, model), operand(bytes, model)};
        Rule rule{Rule::Kind::Gemm};
        const std::uint8_t flags = bytes.byte();
        if ((flags & 4) != 0) {
            check_operation("gemm", rule, operands, model, scope,
                            scope.gemm(operands[0], operands[1]));
            return;
        }
        const graph::GemmOptions options = gemm_options(
            flags, rule, known_shape(model, operands[0]), known_shape(model, operands[1]));
        check_operation("gemm_with_options", rule, operands, model, scope,
                        scope.gemm_with_options(operands[0], operands[1], options));
    }

    template <class Scope>
    void flash_attention(ByteReader& bytes, Scope& scope, ReferenceScope& model) {
        const std::array operands{operand(bytes, model), operand(bytes, model),
                                  operand(bytes, model)};
        Rule rule{Rule::Kind::FlashAttention};
        const std::uint8_t flags = bytes.byte();
        if ((flags & 8) != 0) {
            check_operation("flash_attention", rule, operands, model, scope,
                            scope.flash_attention(operands[0], operands[1], operands[2]));
            return;
        }
        const graph::AttentionOptions options = attention_options(flags, bytes, rule);
        check_operation(
            "flash_attention_with_options", rule, operands, model, scope,
            scope.flash_attention_with_options(operands[0], operands[1], operands[2], options));
    }

    template <class Scope>
    void gelu(ByteReader& bytes, Scope& scope, ReferenceScope& model) {
        const std::array operands{operand(bytes, model)};
        check_operation("gelu", Rule{Rule::Kind::Gelu}, operands, model, scope,
                        scope.gelu(operands[0]));
    }

    template <class Scope>
    void relu(ByteReader& bytes, Scope& scope, ReferenceScope& model) {
        const std::array operands{operand(bytes, model)};
        check_operation("relu", Rule{Rule::Kind::Relu}, operands, model, scope,
                        scope.relu(operands[0]));
    }

    template <class Scope>
    void transpose(ByteReader& bytes, Scope& scope, ReferenceScope& model) {
        const std::array operands{operand(bytes, model)};
        Rule rule{Rule::Kind::Transpose};
        rule.permutation = permutation(bytes, known_shape(model, operands[0]));
        check_operation("transpose", rule, operands, model, scope,
                        scope.transpose(operands[0], graph::Permutation(rule.permutation.begin(),
                                                                        rule.permutation.end())));
    }

    template <class Scope>
    void layer_norm(ByteReader& bytes, Scope& scope, ReferenceScope& model) {
        const ValueId x = operand(bytes, model);
        const ValueId scale = normalized_operand(bytes, model, known_shape(model, x));
        const std::array operands{x, scale,
                                  normalized_operand(bytes, model, known_shape(model, x))};
        Rule rule{Rule::Kind::LayerNorm};
        const std::uint8_t flags = bytes.byte();
        if ((flags & 1) != 0) {
            check_operation("layer_norm", rule, operands, model, scope,
                            scope.layer_norm(operands[0], operands[1], operands[2]));
            return;
        }
        const graph::LayerNormOptions options = layer_norm_options(
            flags, bytes, rule, known_shape(model, operands[0]), known_shape(model, operands[1]));
        check_operation(
            "layer_norm_with_options", rule, operands, model, scope,
            scope.layer_norm_with_options(operands[0], operands[1], operands[2], options));
    }

    template <class Scope>
    void add(ByteReader& bytes, Scope& scope, ReferenceScope& model, bool with_options) {
        const std::array operands{operand(bytes, model), operand(bytes, model)};
        check_operation(with_options ? "add_with_options" : "add", Rule{Rule::Kind::Add}, operands,
                        model, scope,
                        with_options
                            ? scope.add_with_options(operands[0], operands[1], graph::AddOptions{})
                            : scope.add(operands[0], operands[1]));
    }

    template <class Scope>
    void decoded_repeat(ByteReader& bytes, Scope& scope, ReferenceScope& model, std::size_t depth) {
        RepeatRequest request;
        const std::uint8_t count = bytes.byte();
        request.count = (count & 0x80) != 0 ? bytes.u32() : count % 4;
        for (auto [values, most] : {std::pair{&request.carried, 4}, {&request.invariant, 3}}) {
            values->resize(bytes.byte() % most);
            for (std::uint32_t& value : *values) {
                value = operand(bytes, model).number();
            }
        }
        request.iterated.resize(bytes.byte() % 3);
        for (std::uint32_t& sequence : request.iterated) {
            sequence = bytes.byte() % (model_.sequences().size() + 2);
        }
        repeat(
            scope, model, depth, request, [&](graph::RepeatBody& body, ReferenceScope& body_model) {
                const std::size_t calls = depth < max_decoded_depth ? bytes.byte() % 8 : 0;
                for (std::size_t call = 0; call < calls; ++call) {
                    constexpr std::uint8_t selectors[] = {2, 3, 4, 7, 8, 9, 12, 16, 17, 18};
                    scope_call(bytes, pick(selectors, bytes.byte()), body, body_model, depth + 1);
                }
                return body_end(bytes, body_model);
            });
    }

    BodyEnd body_end(ByteReader& bytes, const ReferenceScope& body) {
        // The carried arguments are the body's first values.
        const auto carried = static_cast<std::uint32_t>(expected_carried_.back());
        BodyEnd end;
        switch (bytes.byte() % 5) {
            case 0:
                for (std::uint32_t argument = 0; argument < carried; ++argument) {
                    end.yields.push_back(argument);
                }
                return end;
            case 1:
                for (std::uint32_t argument = 0; argument < carried; ++argument) {
                    std::uint32_t latest = static_cast<std::uint32_t>(body.size()) - 1;
                    while (body.shape(latest) != body.shape(argument)) {
                        --latest;
                    }
                    end.yields.push_back(latest);
                }
                return end;
            case 2:
                end.yields.resize(bytes.byte() % 4);
                for (std::uint32_t& value : end.yields) {
                    value = operand(bytes, body).number();
                }
                return end;
            case 3:
                end.error = body_error(bytes.byte());
                return end;
            default:
                throw BodyThrew{};
        }
    }

    // Appends a repeat whose body `build` builds, and checks it at every step: the body is built
    // only when the request passes its checks, exactly once, with the arguments the request gives;
    // the repeat returns what the body returned, refuses what the body yields wrongly, lets what
    // the body throws through, and otherwise appends one operation holding the body as built.
    template <class Scope>
    void repeat(Scope& scope, ReferenceScope& model, std::size_t depth,
                const RepeatRequest& request,
                const std::function<BodyEnd(graph::RepeatBody&, ReferenceScope&)>& build) {
        const std::string call = "repeat(count " + std::to_string(request.count) + ", " +
                                 std::to_string(request.carried.size()) + " carried, " +
                                 std::to_string(request.invariant.size()) + " invariant, " +
                                 std::to_string(request.iterated.size()) + " iterated)";
        const auto arguments = repeat_arguments(model, depth, model_, request);
        const auto* argument_shapes = std::get_if<std::vector<Extents>>(&arguments);
        std::optional<ReferenceScope> body_model;
        std::optional<BodyEnd> end;
        bool throwing = false;
        const graph::RepeatBodyBuilder builder =
            [&](graph::RepeatBody& body) -> Expected<std::vector<ValueId>, GraphError> {
            if (argument_shapes == nullptr || body_model) {
                fail(call, "built the body, which it must not");
            }
            body_model.emplace();
            for (const Extents& shape : *argument_shapes) {
                body_model->record(shape);
            }
            check_arguments(call, body, depth + 1, request, *body_model);
            expected_carried_.push_back(request.carried.size());
            throwing = true;
            end = build(body, *body_model);
            throwing = false;
            expected_carried_.pop_back();
            if (end->error) {
                return zel_codegen::unexpected(end->error->error);
            }
            return values_numbered(end->yields);
        };
        graph::RepeatInputs inputs{request.count,
                                   values_numbered(request.carried),
                                   values_numbered(request.invariant),
                                   {}};
        for (const std::uint32_t sequence : request.iterated) {
            inputs.iterated.push_back(graph::detail::make_id<graph::ValueSequenceId>(sequence));
        }

        std::optional<Expected<graph::ResultList, GraphError>> actual;
        try {
            actual.emplace(scope.repeat(inputs, builder));
        } catch (const BodyThrew&) {
            if (!throwing) {
                fail(call, "threw what the body did not");
            }
            expected_carried_.pop_back();
            check_scope(call, scope, model);
            return;
        }
        if (throwing) {
            fail(call, "swallowed what the body threw");
        }

        std::optional<Refusal> refusal;
        if (argument_shapes == nullptr) {
            refusal = std::get<Refusal>(arguments);
        } else if (!body_model) {
            fail(call, "did not build the body");
        } else if (end->error) {
            refusal = end->error->refusal;
        } else {
            refusal = yields_refusal(*body_model, request.carried.size(), end->yields);
        }
        if (refusal) {
            if (*actual) {
                fail(call, "accepted, expected " + refusal->text);
            }
            check_refusal(call, actual->error(), *refusal);
        } else {
            if (!*actual) {
                fail(call, "refused with " + graph::to_string(actual->error()));
            }
            std::vector<std::uint32_t> expected_results;
            for (std::size_t at = 0; at < request.carried.size(); ++at) {
                expected_results.push_back(static_cast<std::uint32_t>(model.size() + at));
            }
            if (!std::ranges::equal(numbers_of(**actual), expected_results)) {
                fail(call, "did not give the next identifiers, one per carried value");
            }
            ReferenceOperation operation{Rule{Rule::Kind::Repeat}, request.carried, {}, nullptr};
            operation.operands.insert(operation.operands.end(), request.invariant.begin(),
                                      request.invariant.end());
            operation.repeat = std::make_unique<ReferenceRepeat>(
                ReferenceRepeat{request.count, request.carried.size(), request.invariant.size(),
                                request.iterated, std::move(*body_model), end->yields});
            const std::vector<Extents> result_shapes(
                argument_shapes->begin(),
                argument_shapes->begin() + static_cast<std::ptrdiff_t>(request.carried.size()));
            model.append(std::move(operation), result_shapes);
        }
        check_scope(call, scope, model);
    }

    // ---- Calls on the graph only ----------------------------------------------------------------

    void add_input(ByteReader& bytes, bool parameter) {
        const std::string name = input_name(bytes);
        const Extents extents = shape(bytes, model_);
        const std::string call = std::string(parameter ? "parameter" : "host_input") +
                                 "(a name of " + std::to_string(name.size()) + " bytes, " +
                                 extents_text(extents) + ")";
        const Expected<ValueId, GraphError> actual =
            parameter ? graph_.parameter(name, graph::TensorShape(extents))
                      : graph_.host_input(name, graph::TensorShape(extents));
        if (const std::optional<Refusal> refusal = ReferenceGraph::input_refusal(name)) {
            check_refused(call, actual, *refusal);
        } else {
            check_new_value(call, actual, extents, graph_, model_);
            model_.add_input(name, parameter, extents);
        }
    }

    void mark_output(ByteReader& bytes) {
        const ValueId value = operand(bytes, model_);
        const std::string call = "mark_output(" + graph::to_string(value) + ")";
        const Expected<void, GraphError> actual = graph_.mark_output(value);
        if (const std::optional<Refusal> refusal = model_.output_refusal(value.number())) {
            if (actual) {
                fail(call, "accepted, expected " + refusal->text);
            }
            check_refusal(call, actual.error(), *refusal);
        } else if (!actual) {
            fail(call, "refused with " + graph::to_string(actual.error()));
        } else {
            model_.mark_output(value.number());
        }
    }

    void value_sequence(ByteReader& bytes) {
        const std::string name = input_name(bytes);
        std::vector<std::uint32_t> numbers(bytes.byte() % 6);
        for (std::uint32_t& number : numbers) {
            number = operand(bytes, model_).number();
        }
        const std::string call = "value_sequence(a name of " + std::to_string(name.size()) +
                                 " bytes, " + std::to_string(numbers.size()) + " members)";
        const Expected<graph::ValueSequenceId, GraphError> actual =
            graph_.value_sequence(name, values_numbered(numbers));
        if (const std::optional<Refusal> refusal = model_.sequence_refusal(name, numbers)) {
            if (actual) {
                fail(call, "accepted, expected " + refusal->text);
            }
            check_refusal(call, actual.error(), *refusal);
        } else if (!actual) {
            fail(call, "refused with " + graph::to_string(actual.error()));
        } else if (actual->number() != model_.sequences().size()) {
            fail(call, "did not give the next sequence identifier");
        } else {
            model_.add_sequence(name, numbers);
        }
    }

    void move_graph(ByteReader& bytes) {
        switch (bytes.byte() % 6) {
            case 0: {
                graph::ComputeGraph moved(std::move(graph_));
                graph_ = std::move(moved);
                break;
            }
            case 1: {
                graph::ComputeGraph moved;
                moved = std::move(graph_);
                graph_ = std::move(moved);
                break;
            }
            case 2: {
                graph::ComputeGraph& same = graph_;
                graph_ = std::move(same);
                break;
            }
            case 3: {
                // The original goes away: a copy sharing anything with it fails under ASan.
                graph::ComputeGraph copy(graph_);
                graph_ = std::move(copy);
                break;
            }
            case 4: {
                graph::ComputeGraph copy;
                if (!copy.host_input("overwritten", graph::TensorShape{1}) ||
                    !copy.value_sequence("overwritten", {})) {
                    fail("a graph to copy over", "refused an input or a sequence");
                }
                copy = graph_;
                graph_ = std::move(copy);
                break;
            }
            default: {
                const graph::ComputeGraph& same = graph_;
                graph_ = same;
                break;
            }
        }
    }

    // Many values at once, each checked as it comes, the whole graph only at the end.
    void grow(ByteReader& bytes) {
        const std::uint8_t selector = bytes.byte();
        const std::uint64_t room = max_values - std::min(max_values, model_.size());
        const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t{selector} * 4, room);
        if (selector % 2 == 0) {
            if (model_.size() == 0) {
                return;
            }
            std::uint32_t last = static_cast<std::uint32_t>(recent_value(bytes, model_));
            for (std::uint64_t step = 0; step < count; ++step) {
                const std::array operands{value_numbered(last)};
                check_operation("gelu", Rule{Rule::Kind::Gelu}, operands, model_, graph_,
                                graph_.gelu(operands[0]));
                last = static_cast<std::uint32_t>(model_.size() - 1);
            }
        } else {
            // Long names are added one at a time; thousands of them would only cost memory.
            const std::string name = input_name(bytes).substr(0, 16);
            const Extents extents = shape(bytes, model_);
            for (std::uint64_t step = 0; step < count && !name.empty(); ++step) {
                check_new_value("host_input", graph_.host_input(name, graph::TensorShape(extents)),
                                extents, graph_, model_);
                model_.add_input(name, false, extents);
            }
        }
    }

    // Repeats nested `levels` deep in `scope`, which lies `depth` bodies deep, over `carried`;
    // each body repeats in turn.
    template <class Scope>
    void nested_repeat(Scope& scope, ReferenceScope& model, std::size_t depth,
                       std::uint32_t carried, std::size_t levels) {
        RepeatRequest request{1, {carried}, {}, {}};
        repeat(scope, model, depth, request,
               [this, depth, levels](graph::RepeatBody& body, ReferenceScope& body_model) {
                   if (levels > 1) {
                       nested_repeat(body, body_model, depth + 1, 0, levels - 1);
                       return BodyEnd{{static_cast<std::uint32_t>(body_model.size() - 1)}, {}};
                   }
                   return BodyEnd{{0}, {}};
               });
    }

    // Deep nesting costs its depth at every comparison and in every line of the text form, so an
    // input has max_nesting levels in all.
    void nest(ByteReader& bytes) {
        const std::size_t levels =
            std::min<std::size_t>(bytes.byte() % (max_repeat_depth + 2), nesting_left_);
        if (model_.size() != 0 && levels != 0) {
            nesting_left_ -= levels;
            nested_repeat(graph_, model_, 0, recent_value(bytes, model_), levels);
        }
    }

    // A rule asked directly, with any number of operand shapes: the only way to the arity checks
    // of every rule and to a Repeat kind's rule.
    void rule_only(ByteReader& bytes) {
        Rule rule{static_cast<Rule::Kind>(bytes.byte() % graph::operation_kind_count)};
        std::vector<Extents> operands(bytes.byte() % 5);
        for (Extents& extents : operands) {
            extents = shape(bytes, model_);
        }
        const graph::op::OpKind kind =
            library_kind(bytes, rule, operands.empty() ? nullptr : &operands[0],
                         operands.size() < 2 ? nullptr : &operands[1]);
        const std::vector<graph::TensorShape> shapes(operands.begin(), operands.end());
        std::vector<const graph::TensorShape*> inputs;
        for (const graph::TensorShape& shape : shapes) {
            inputs.push_back(&shape);
        }
        std::string call = "OpKind::result_shapes of " + graph::to_string(rule.kind) + "(";
        for (const Extents& extents : operands) {
            call += extents_text(extents) + ", ";
        }
        call += options_text(rule) + ")";

        const Expected<graph::op::ResultShapes, GraphError> actual = kind.result_shapes(inputs);
        const Outcome expected = rule_outcome(rule, operands);
        if (const Refusal* refusal = std::get_if<Refusal>(&expected)) {
            if (actual) {
                fail(call, "accepted, expected " + refusal->text);
            }
            check_refusal(call, actual.error(), *refusal);
            return;
        }
        const Extents& extents = std::get<Extents>(expected);
        if (!actual) {
            fail(call, "refused with " + graph::to_string(actual.error()) + ", expected " +
                           extents_text(extents));
        }
        if (actual->size() != 1 || !std::ranges::equal((*actual)[0].extents, extents)) {
            fail(call, "gave other shapes than " + extents_text(extents));
        }
    }

    void foreign_input(ByteReader& bytes) {
        const Extents extents = shape(bytes, model_);
        const Expected<ValueId, GraphError> value =
            foreign_.host_input("foreign", graph::TensorShape(extents));
        if (!value || value->number() != foreign_values_.size()) {
            fail("host_input on the second graph", "did not give the next identifier");
        }
        foreign_values_.push_back(*value);
    }

    // ---- Decoders ----------------------------------------------------------------------------

    std::string input_name(ByteReader& bytes) {
        switch (bytes.byte() % 5) {
            case 0:
                return "";
            case 1:
                return " ";
            case 2:
                return " \t ";
            case 3:
                return std::string(bytes.text(bytes.byte() % 32));
            default: {
                const std::uint16_t length = bytes.u16();
                return std::string(length, static_cast<char>(bytes.byte()));
            }
        }
    }

    std::uint32_t extent(ByteReader& bytes) {
        const std::uint8_t selector = bytes.byte();
        switch (selector % 8) {
            case 4:
                return bytes.byte();
            case 5:
                return bytes.u16();
            case 6:
                return bytes.u32();
            case 7:
                return pick(notable_extents, selector / 8);
            default:
                return selector % 8;
        }
    }

    Extents shape(ByteReader& bytes, const ReferenceScope& model) {
        const std::uint8_t selector = bytes.byte();
        if (selector >= 0xf0 && model.size() != 0) {
            return model.shape(recent_value(bytes, model));
        }
        if (selector >= 0xe0) {
            Extents extents(bytes.u16() % 4097);
            Extents pattern(bytes.byte() % 4 + 1);
            for (std::uint32_t& extent_on_axis : pattern) {
                extent_on_axis = extent(bytes);
            }
            for (std::size_t axis = 0; axis < extents.size(); ++axis) {
                extents[axis] = pattern[axis % pattern.size()];
            }
            return extents;
        }
        Extents extents(selector % 9);
        for (std::uint32_t& extent_on_axis : extents) {
            extent_on_axis = extent(bytes);
        }
        return extents;
    }

    // One of the values of `model` so far, the most recent first. Requires one.
    std::uint32_t recent_value(ByteReader& bytes, const ReferenceScope& model) {
        const auto count = static_cast<std::uint32_t>(model.size());
        return count - 1 - bytes.byte() % count;
    }

    ValueId operand(ByteReader& bytes, const ReferenceScope& model) {
        const std::uint8_t selector = bytes.byte();
        const auto next = static_cast<std::uint32_t>(model.size());
        switch (selector % 8) {
            case 4:
                return value_numbered(next);
            case 5:
                return value_numbered(next + 1 + bytes.byte());
            case 6:
                return value_numbered((selector & 8) != 0 ? 4294967295 : bytes.u32());
            case 7:
                if (foreign_values_.empty()) {
                    return value_numbered(next);
                }
                return foreign_values_[bytes.byte() % foreign_values_.size()];
            default:
                return value_numbered(next == 0 ? 0 : recent_value(bytes, model));
        }
    }

    // A scale or a bias for `x`: one that fits it or one that does not, so that normalizations
    // are accepted, and refused for the one operand alone, often.
    ValueId normalized_operand(ByteReader& bytes, const ReferenceScope& model, const Extents* x) {
        const std::uint8_t selector = bytes.byte() % 4;
        if (x != nullptr && selector < 2) {
            const auto fits = [x](const Extents& shape) {
                return !shape.empty() && shape.size() <= x->size() &&
                       std::equal(shape.begin(), shape.end(), x->end() - shape.size());
            };
            for (auto value = static_cast<std::uint32_t>(model.size()); value-- > 0;) {
                if (fits(model.shape(value)) == (selector == 0)) {
                    return value_numbered(value);
                }
            }
        }
        return operand(bytes, model);
    }

    // Derived targets keep the element count of `viewed`, so that views are also accepted.
    Extents view_target(ByteReader& bytes, const Extents* viewed) {
        const std::uint8_t selector = bytes.byte();
        if (viewed == nullptr || selector % 4 == 0) {
            return shape(bytes, model_);
        }
        Extents target = *viewed;
        if (selector % 4 == 1) {
            std::ranges::reverse(target);
        } else if (selector % 4 == 2) {
            target.insert(target.begin() + bytes.byte() % (target.size() + 1), 1);
        } else if (target.size() >= 2 && std::uint64_t{target[0]} * target[1] <= 0xffffffff) {
            target[1] *= target[0];
            target.erase(target.begin());
        }
        return target;
    }

    // Transposes from bits 0 and 1 of the flags when bit 3 is set, else drawn from the operands'
    // shapes, so that products with transposes are accepted, and their options stored, often.
    graph::GemmOptions gemm_options(std::uint8_t flags, Rule& rule, const Extents* left,
                                    const Extents* right) {
        auto transposes = static_cast<std::uint8_t>(flags & 3);
        if ((flags & 8) == 0 && left != nullptr && right != nullptr && left->size() >= 2 &&
            right->size() >= 2) {
            const auto agree = [&](std::uint8_t set) {
                const std::uint32_t left_inner =
                    (set & 1) != 0 ? from_end(*left, 2) : from_end(*left, 1);
                const std::uint32_t right_inner =
                    (set & 2) != 0 ? from_end(*right, 1) : from_end(*right, 2);
                return left_inner == right_inner;
            };
            // Those with a transpose first, starting from the flags' own; none last.
            const auto first = static_cast<std::uint8_t>(transposes == 0 ? 1 : transposes);
            const std::uint8_t candidates[] = {first, static_cast<std::uint8_t>(first % 3 + 1),
                                               static_cast<std::uint8_t>((first + 1) % 3 + 1), 0};
            for (const std::uint8_t set : candidates) {
                if (agree(set)) {
                    transposes = set;
                    break;
                }
            }
        }
        rule.transpose_left = (transposes & 1) != 0;
        rule.transpose_right = (transposes & 2) != 0;
        return graph::GemmOptions{rule.transpose_left, rule.transpose_right};
    }

    // The extent `place` places before the end: 1 is the last axis.
    static std::uint32_t from_end(const Extents& extents, std::size_t place) {
        return extents[extents.size() - place];
    }

    Extents permutation(ByteReader& bytes, const Extents* transposed) {
        const std::uint8_t selector = bytes.byte() % 5;
        Extents order;
        if (transposed == nullptr || selector == 4) {
            order.resize(bytes.byte() % 9);
            for (std::uint32_t& axis : order) {
                axis = bytes.byte() % 10;
            }
            return order;
        }
        const std::size_t rank = transposed->size();
        order.resize(rank);
        std::iota(order.begin(), order.end(), 0u);
        switch (selector) {
            case 0:
                if (rank != 0) {
                    std::rotate(order.begin(), order.begin() + (1 + bytes.byte()) % rank,
                                order.end());
                }
                break;
            case 3:
                if (bytes.byte() % 2 != 0 && rank != 0) {
                    order.pop_back();
                } else {
                    order.push_back(static_cast<std::uint32_t>(rank));
                }
                break;
            default:
                for (std::size_t at = 0; at + 1 < rank && at < 8; ++at) {
                    std::swap(order[at], order[at + bytes.byte() % (rank - at)]);
                }
                if (selector == 2 && rank != 0) {
                    const std::size_t at = bytes.byte() % rank;
                    order[at] = static_cast<std::uint32_t>(bytes.byte() % (rank + 2));
                }
                break;
        }
        return order;
    }

    // The bits of an explicit scale or epsilon: a notable pattern or any four bytes.
    std::uint32_t float_bits(ByteReader& bytes) {
        const std::uint8_t selector = bytes.byte();
        return selector % 2 == 0 ? pick(notable_scale_bits, selector / 2) : bytes.u32();
    }

    graph::LayerNormOptions layer_norm_options(std::uint8_t flags, ByteReader& bytes, Rule& rule,
                                               const Extents* x, const Extents* scale) {
        graph::LayerNormOptions options;
        if ((flags & 2) != 0) {
            rule.epsilon_bits = float_bits(bytes);
            options.epsilon = std::bit_cast<float>(rule.epsilon_bits);
        }
        const std::uint8_t selector = bytes.byte();
        switch (selector % 4) {
            case 0:
            case 1:
                if (x != nullptr && scale != nullptr && scale->size() <= x->size()) {
                    const auto normalized = static_cast<std::int32_t>(scale->size());
                    rule.axis = selector % 4 == 0
                                    ? -normalized
                                    : static_cast<std::int32_t>(x->size()) - normalized;
                }
                break;
            case 2:
                rule.axis = static_cast<std::int8_t>(bytes.byte());
                break;
            default:
                rule.axis = static_cast<std::int32_t>(bytes.u32());
                break;
        }
        options.axis = rule.axis;
        return options;
    }

    graph::AttentionOptions attention_options(std::uint8_t flags, ByteReader& bytes, Rule& rule) {
        graph::AttentionOptions options;
        options.causal = rule.causal = (flags & 1) != 0;
        if ((flags & 2) == 0) {
            return options;
        }
        const std::uint32_t bits = float_bits(bytes);
        // Both ways a caller can make a scale; either must keep every bit.
        options.scale = (flags & 4) != 0
                            ? graph::AttentionScale::value(std::bit_cast<float>(bits))
                            : graph::AttentionScale(graph::AttentionScale::ValueBits{bits});
        const std::optional<float> kept = options.scale.as_value();
        if (!kept || std::bit_cast<std::uint32_t>(*kept) != bits) {
            fail("AttentionScale of the bits " + std::to_string(bits), "changed its bits");
        }
        rule.scale_bits = bits;
        return options;
    }

    graph::op::OpKind library_kind(ByteReader& bytes, Rule& rule, const Extents* first_operand,
                                   const Extents* second_operand) {
        using graph::op::OpKind;
        switch (rule.kind) {
            case Rule::Kind::Gemm:
                return OpKind::gemm(
                    gemm_options(bytes.byte(), rule, first_operand, second_operand));
            case Rule::Kind::Gelu:
                return OpKind(OpKind::Gelu{});
            case Rule::Kind::Add:
                return OpKind(OpKind::Add{});
            case Rule::Kind::View:
                rule.view_target = view_target(bytes, first_operand);
                return OpKind::view(graph::ViewOptions{graph::TensorShape(rule.view_target)});
            case Rule::Kind::FlashAttention:
                return OpKind::flash_attention(attention_options(bytes.byte(), bytes, rule));
            case Rule::Kind::Repeat:
                return OpKind(OpKind::Repeat{
                    std::unique_ptr<graph::Repeat, graph::op::RepeatDeleter>(new graph::Repeat())});
            case Rule::Kind::Transpose:
                rule.permutation = permutation(bytes, first_operand);
                return OpKind(OpKind::Transpose{graph::TransposeOptions{
                    graph::Permutation(rule.permutation.begin(), rule.permutation.end())}});
            case Rule::Kind::LayerNorm:
                return OpKind(OpKind::LayerNorm{
                    layer_norm_options(bytes.byte(), bytes, rule, first_operand, second_operand)});
            case Rule::Kind::Relu:
                return OpKind(OpKind::Relu{});
        }
        std::abort();
    }

    static const Extents* known_shape(const ReferenceScope& model, ValueId value) {
        return model.has(value.number()) ? &model.shape(value.number()) : nullptr;
    }

    // ---- Checks ------------------------------------------------------------------------------

    [[noreturn]] void fail(const std::string& call, const std::string& what) const {
        std::fprintf(stderr, "graph fuzzer: call %zu, %s: %s\n", call_number_, call.c_str(),
                     what.c_str());
        std::abort();
    }

    template <class Scope>
    void check_operation(std::string_view name, const Rule& rule, std::span<const ValueId> operands,
                         ReferenceScope& model, const Scope& scope,
                         const Expected<ValueId, GraphError>& actual) {
        std::string call = std::string(name) + "(";
        for (const ValueId operand : operands) {
            call += "%" + std::to_string(operand.number()) + ", ";
        }
        call += options_text(rule) + ")";
        const std::vector<std::uint32_t> numbers = numbers_of(operands);
        const Outcome expected = model.operation(rule, numbers);
        if (const Refusal* refusal = std::get_if<Refusal>(&expected)) {
            check_refused(call, actual, *refusal);
        } else {
            const Extents& extents = std::get<Extents>(expected);
            check_new_value(call, actual, extents, scope, model);
            model.append(ReferenceOperation{rule, numbers, {}, nullptr}, std::span(&extents, 1));
        }
        check_scope(call, scope, model);
    }

    void check_refused(const std::string& call, const Expected<ValueId, GraphError>& actual,
                       const Refusal& expected) const {
        if (actual) {
            fail(call, "accepted as " + graph::to_string(*actual) + ", expected " + expected.text);
        }
        check_refusal(call, actual.error(), expected);
    }

    void check_refusal(const std::string& call, const GraphError& actual,
                       const Refusal& expected) const {
        if (!holds(actual, expected.kind) || graph::to_string(actual) != expected.text) {
            fail(call, "refused with " + graph::to_string(actual) + ", expected " + expected.text);
        }
    }

    // An accepted call gave the next value of the scope, of the expected shape.
    template <class Scope>
    void check_new_value(const std::string& call, const Expected<ValueId, GraphError>& actual,
                         const Extents& extents, const Scope& scope,
                         const ReferenceScope& model) const {
        if (!actual) {
            fail(call, "refused with " + graph::to_string(actual.error()) + ", expected " +
                           extents_text(extents));
        }
        if (actual->number() != model.size()) {
            fail(call, "gave " + graph::to_string(*actual) + ", expected the next identifier, " +
                           std::to_string(model.size()));
        }
        const graph::OptionalShapeRef shape = scope.value_shape(*actual);
        if (!shape || !std::ranges::equal(shape->extents, extents) ||
            shape->rank() != extents.size() ||
            shape->checked_elements() != element_count(extents)) {
            fail(call, "the new value has the shape " + graph::to_string(shape) + ", expected " +
                           extents_text(extents) + ", or miscounts its rank or elements");
        }
    }

    // Inside a body only its values can be read: the last must have its shape, the next none.
    void check_scope(const std::string& call, const graph::RepeatBody& body,
                     const ReferenceScope& model) const {
        const auto next = static_cast<std::uint32_t>(model.size());
        if (body.value_shape(value_numbered(next)) ||
            !std::ranges::equal(body.value_shape(value_numbered(next - 1))->extents,
                                model.shape(next - 1))) {
            fail(call, "the body's values differ afterwards");
        }
    }

    // The graph is compared once the call at the top is done.
    void check_scope(const std::string&, const graph::ComputeGraph&, const ReferenceScope&) const {}

    void check_arguments(const std::string& call, const graph::RepeatBody& body, std::size_t depth,
                         const RepeatRequest& request, const ReferenceScope& model) const {
        const std::size_t carried = request.carried.size();
        const std::size_t invariant = request.invariant.size();
        const auto numbered_from = [](std::span<const ValueId> values, std::uint32_t first) {
            for (const ValueId value : values) {
                if (value.number() != first++) {
                    return false;
                }
            }
            return true;
        };
        if (body.carried().size() != carried || body.invariant().size() != invariant ||
            body.iterated().size() != request.iterated.size() ||
            !numbered_from(body.carried(), 0) ||
            !numbered_from(body.invariant(), static_cast<std::uint32_t>(carried)) ||
            !numbered_from(body.iterated(), static_cast<std::uint32_t>(carried + invariant))) {
            fail(call, "the body's arguments are not numbered in order");
        }
        check_scope(call, body, model);
        for (std::uint32_t argument = 0; argument < model.size(); ++argument) {
            if (!std::ranges::equal(body.value_shape(value_numbered(argument))->extents,
                                    model.shape(argument))) {
                fail(call,
                     "the body's argument " + std::to_string(argument) + " has another shape");
            }
        }
        if (&body.graph() != &graph_) {
            fail(call, "the body reads another graph");
        }
        if (body.depth() != depth) {
            fail(call, "the body lies " + std::to_string(body.depth()) + " bodies deep, expected " +
                           std::to_string(depth));
        }
    }

    void check_graph(const std::string& call) const {
        const std::string difference =
            comparable(whole_comparison_items)
                ? whole_difference(graph_, model_, printable(whole_comparison_items))
                : tail_difference(graph_, model_, call_number_ * 7919);
        if (!difference.empty()) {
            fail(call, difference);
        }
    }

    // What a whole comparison costs: the values and operations, and the levels of nesting.
    std::uint64_t items() const {
        return model_.size() + model_.operations().size() + (max_nesting - nesting_left_);
    }

    // Whether the graph is small enough to be compared whole within `items_at_most`: its values,
    // operations and levels of nesting, and its extents counted in eights.
    bool comparable(std::uint64_t items_at_most) const {
        if (items() > items_at_most) {
            return false;
        }
        std::uint64_t extents = 0;
        for (std::uint32_t value = 0; value < model_.size(); ++value) {
            extents += model_.shape(value).size();
        }
        return extents <= 8 * items_at_most;
    }

    // Whether it is small enough to be printed too: what the printers repeat, extents of operands
    // and bodies included, and the bytes of its names, up to four text bytes each, also counted in
    // eights.
    bool printable(std::uint64_t items_at_most) const {
        if (!comparable(items_at_most) || printed_extents(model_) > 8 * items_at_most) {
            return false;
        }
        std::uint64_t name_bytes = 0;
        for (const ReferenceInput& input : model_.inputs()) {
            name_bytes += input.name.size();
        }
        for (const ReferenceSequence& sequence : model_.sequences()) {
            name_bytes += sequence.name.size();
        }
        return name_bytes <= 8 * items_at_most;
    }

    // The extents the text and DOT forms print for `scope`: every value's shape, and in the DOT
    // form every operand's again, on its edge; bodies included.
    static std::uint64_t printed_extents(const ReferenceScope& scope) {
        std::uint64_t extents = 0;
        for (std::uint32_t value = 0; value < scope.size(); ++value) {
            extents += scope.shape(value).size();
        }
        for (const ReferenceOperation& operation : scope.operations()) {
            for (const std::uint32_t operand : operation.operands) {
                extents += scope.shape(operand).size();
            }
            if (operation.repeat) {
                extents += printed_extents(operation.repeat->body);
            }
        }
        return extents;
    }

    std::array<std::uint64_t, 5> counts() const {
        return {model_.size(), model_.inputs().size(), model_.operations().size(),
                model_.sequences().size(), model_.outputs().size()};
    }

    Anchors anchors() const {
        Anchors anchors;
        const std::uint64_t spot = call_number_ * 7919;
        const auto positions = [spot](std::uint64_t size) {
            return std::array{size - 1, spot % size};
        };
        if (const std::uint64_t size = graph_.inputs().size(); size != 0) {
            for (const std::uint64_t at : positions(size)) {
                const graph::GraphInput input = graph_.inputs()[at];
                anchors.addresses.push_back(&input.shape);
                anchors.addresses.push_back(input.name.data());
            }
        }
        if (const std::uint64_t size = graph_.operations().size(); size != 0) {
            for (const std::uint64_t at : positions(size)) {
                const graph::Operation operation = graph_.operations()[at];
                anchors.addresses.push_back(operation.inputs.data());
                anchors.addresses.push_back(operation.results.data());
            }
        }
        if (const std::uint64_t size = model_.size(); size != 0) {
            for (const std::uint64_t at : positions(size)) {
                const graph::OptionalShapeRef shape =
                    graph_.value_shape(value_numbered(static_cast<std::uint32_t>(at)));
                anchors.addresses.push_back(shape ? &*shape : nullptr);
            }
        }
        anchors.addresses.push_back(graph_.outputs().data());
        anchors.addresses.push_back(graph_.sequences().data());
        return anchors;
    }

    graph::ComputeGraph graph_;
    ReferenceGraph model_;
    // A second graph: its identifiers mean nothing to the first, which knows them only by number.
    graph::ComputeGraph foreign_;
    std::vector<ValueId> foreign_values_;
    // The number of carried values of each body being built, innermost last.
    std::vector<std::size_t> expected_carried_;
    std::array<std::uint64_t, 5> counts_before_{};
    std::size_t nesting_left_ = max_nesting;
    std::size_t call_number_ = 0;
};

}  // namespace
}  // namespace zel_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zel_fuzz::ByteReader bytes({data, size});
    zel_fuzz::Session session;
    for (std::size_t call = 0; call < zel_fuzz::max_calls && !bytes.empty(); ++call) {
        session.call(bytes);
    }
    session.finish();
    return 0;
}
