// Drives one ComputeGraph through a sequence of calls decoded from the fuzzer's bytes and, after
// every call, holds the library against the reference model: an accepted call gives the shape the
// reference computes and the next identifier, and records exactly one input or one operation
// with the operands given; a refused call the reference's error (alternative, field and text
// form). Afterwards every value has the shape the reference recorded for it and no other value
// has one, and the graph holds as many inputs and operations as were accepted, the operations
// numbered by position. The first disagreement aborts with a description of the call.
//
// Input format, read front to back; past the end every byte reads 0. Each call starts with a byte
// whose value modulo 9 selects it:
//   0 host_input   name, shape
//   1 parameter    name, shape
//   2 view         operand, view target
//   3 gemm_with_options              operand, operand, flags: bit 0 transpose_left, bit 1 right
//   4 flash_attention_with_options   operand, operand, operand, attention options
//   5 OpKind::result_shapes directly: a byte selecting the kind modulo 6 (Gemm, Gelu, Add, View,
//     FlashAttention, Repeat), a byte giving the number of operand shapes modulo 5, those shapes,
//     then the kind's options as above (a view's target derives from the first shape)
//   6 host_input on a second graph, whose identifiers become the foreign operands: shape
//   7 gelu         operand
//   8 add          operand, operand
// name:    a byte modulo 4: the empty name, " ", " \t ", or a length byte modulo 32 and that many
//          raw bytes
// shape:   a byte; from 0xf0 up (once a value exists) a recent value's shape, selected by one more
//          byte; else the rank, modulo 9, followed by that many extents
// extent:  a byte modulo 8: 0, 1, 2, 3; then 4 a byte, 5 two bytes, 6 four bytes (little-endian),
//          7 a notable extent chosen by the byte's upper bits
// operand: a byte modulo 8: 0 to 3 a recent value, selected by one more byte; 4 the next,
//          unassigned identifier; 5 further beyond it by one more byte; 6 ValueId(4294967295) when
//          bit 3 is set, else any four bytes; 7 a value of the second graph, selected by one more
//          byte
// view target, once the viewed value exists: a byte modulo 4: 0 any shape; 1 the viewed shape
//          reversed; 2 with a 1 inserted at the position the next byte gives; 3 its first two
//          extents merged when their product fits in 32 bits
// attention options: flags: bit 0 causal, bit 1 an explicit scale, bit 2 made from a float
//          rather than from bits; an explicit scale is a byte, even for a notable bit pattern
//          chosen by its upper bits, odd for any four bytes

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "byte_reader.hpp"
#include "graph_reference.hpp"
#include "zel_codegen/graph.hpp"
#include "zel_codegen/graph/detail/op_kind.hpp"

namespace zel_fuzz {
namespace {

namespace graph = zel_codegen::graph;
using graph::GraphError;
using graph::ValueId;
using zel_codegen::Expected;

// Bounds the work of one input: every call checks every value.
constexpr std::size_t max_calls = 1024;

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

bool same_error(const GraphError& actual, const Refusal& expected) {
    switch (expected.kind) {
        case Refusal::Kind::EmptyName:
            return std::holds_alternative<graph::EmptyName>(actual);
        case Refusal::Kind::UnknownValue: {
            const auto* unknown = std::get_if<graph::UnknownValue>(&actual);
            return unknown != nullptr && unknown->value.number() == expected.value;
        }
        case Refusal::Kind::InvalidShape: {
            const auto* invalid = std::get_if<graph::InvalidShape>(&actual);
            return invalid != nullptr && invalid->message == expected.message;
        }
    }
    return false;
}

const char* kind_name(Rule::Kind kind) {
    constexpr const char* names[] = {"Gemm", "Gelu", "Add", "View", "FlashAttention", "Repeat"};
    return names[static_cast<int>(kind)];
}

// The options a rule reads, for the description of a call.
std::string options_text(const Rule& rule) {
    switch (rule.kind) {
        case Rule::Kind::Gemm:
            return std::string("transpose_left: ") + (rule.transpose_left ? "true" : "false") +
                   ", transpose_right: " + (rule.transpose_right ? "true" : "false");
        case Rule::Kind::View:
            return "target " + extents_text(rule.view_target);
        case Rule::Kind::FlashAttention:
            return rule.scale_bits ? "scale bits " + std::to_string(*rule.scale_bits)
                                   : "scale from the query width";
        default:
            return "";
    }
}

// One graph, its reference model, and the calls and checks between them.
class Session {
  public:
    void call(ByteReader& bytes) {
        ++call_number_;
        switch (bytes.byte() % 9) {
            case 0:
                add_input(bytes, graph::GraphInputKind::Host);
                break;
            case 1:
                add_input(bytes, graph::GraphInputKind::Parameter);
                break;
            case 2:
                view(bytes);
                break;
            case 3:
                gemm(bytes);
                break;
            case 4:
                flash_attention(bytes);
                break;
            case 5:
                rule_only(bytes);
                break;
            case 6:
                foreign_input(bytes);
                break;
            case 7:
                gelu(bytes);
                break;
            default:
                add(bytes);
                break;
        }
    }

  private:
    // ---- Calls -------------------------------------------------------------------------------

    void add_input(ByteReader& bytes, graph::GraphInputKind kind) {
        const std::string_view name = input_name(bytes);
        const Extents extents = shape(bytes);
        const bool host = kind == graph::GraphInputKind::Host;
        const Expected<ValueId, GraphError> actual =
            host ? graph_.host_input(name, graph::TensorShape(extents))
                 : graph_.parameter(name, graph::TensorShape(extents));
        check_append(std::string(host ? "host_input" : "parameter") + "(a name of " +
                         std::to_string(name.size()) + " bytes, " + extents_text(extents) + ")",
                     actual, ReferenceGraph::input(name, extents), std::nullopt);
    }

    void view(ByteReader& bytes) {
        const std::array operands{operand(bytes)};
        Rule rule{Rule::Kind::View};
        rule.view_target = view_target(bytes, known_shape(operands[0]));
        check_operation("view", rule, operands,
                        graph_.view(operands[0], graph::TensorShape(rule.view_target)));
    }

    void gemm(ByteReader& bytes) {
        const std::array operands{operand(bytes), operand(bytes)};
        Rule rule{Rule::Kind::Gemm};
        const graph::GemmOptions options = gemm_options(bytes, rule);
        check_operation("gemm_with_options", rule, operands,
                        graph_.gemm_with_options(operands[0], operands[1], options));
    }

    void flash_attention(ByteReader& bytes) {
        const std::array operands{operand(bytes), operand(bytes), operand(bytes)};
        Rule rule{Rule::Kind::FlashAttention};
        const graph::AttentionOptions options = attention_options(bytes, rule);
        check_operation(
            "flash_attention_with_options", rule, operands,
            graph_.flash_attention_with_options(operands[0], operands[1], operands[2], options));
    }

    void gelu(ByteReader& bytes) {
        const std::array operands{operand(bytes)};
        check_operation("gelu", Rule{Rule::Kind::Gelu}, operands, graph_.gelu(operands[0]));
    }

    void add(ByteReader& bytes) {
        const std::array operands{operand(bytes), operand(bytes)};
        check_operation("add", Rule{Rule::Kind::Add}, operands,
                        graph_.add(operands[0], operands[1]));
    }

    // A rule asked directly, with any number of operand shapes: the only way to Gelu, Add and
    // Repeat, and to the arity checks of every rule.
    void rule_only(ByteReader& bytes) {
        Rule rule{static_cast<Rule::Kind>(bytes.byte() % 6)};
        std::vector<Extents> operands(bytes.byte() % 5);
        for (Extents& extents : operands) {
            extents = shape(bytes);
        }
        const graph::op::OpKind kind =
            library_kind(bytes, rule, operands.empty() ? nullptr : &operands[0]);
        const std::vector<graph::TensorShape> shapes(operands.begin(), operands.end());
        std::vector<const graph::TensorShape*> inputs;
        for (const graph::TensorShape& shape : shapes) {
            inputs.push_back(&shape);
        }
        std::string call = std::string("OpKind::result_shapes of ") + kind_name(rule.kind) + "(";
        for (const Extents& extents : operands) {
            call += extents_text(extents) + ", ";
        }
        call += options_text(rule) + ")";

        const Expected<graph::op::ResultShapes, GraphError> actual = kind.result_shapes(inputs);
        const Outcome expected = rule_outcome(rule, operands);
        if (const Refusal* refusal = std::get_if<Refusal>(&expected)) {
            if (actual) {
                fail(call, "accepted, expected " + refusal_text(*refusal));
            }
            check_refusal(call, actual.error(), *refusal);
        } else {
            const Extents& extents = std::get<Extents>(expected);
            if (!actual) {
                fail(call, "refused with " + graph::to_string(actual.error()) + ", expected " +
                               extents_text(extents));
            }
            if (actual->size() != 1) {
                fail(call, "gave " + std::to_string(actual->size()) + " shapes, expected one");
            }
            if (!std::ranges::equal((*actual)[0].extents, extents)) {
                fail(call, "gave " + graph::to_string((*actual)[0]) + ", expected " +
                               extents_text(extents));
            }
        }
        check_store(call);
    }

    void foreign_input(ByteReader& bytes) {
        const Extents extents = shape(bytes);
        const Expected<ValueId, GraphError> value =
            foreign_.host_input("foreign", graph::TensorShape(extents));
        if (!value || value->number() != foreign_values_.size()) {
            fail("host_input on the second graph", "did not give the next identifier");
        }
        foreign_values_.push_back(*value);
    }

    // ---- Decoders ----------------------------------------------------------------------------

    std::string_view input_name(ByteReader& bytes) {
        switch (bytes.byte() % 4) {
            case 0:
                return "";
            case 1:
                return " ";
            case 2:
                return " \t ";
            default:
                return bytes.text(bytes.byte() % 32);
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

    Extents shape(ByteReader& bytes) {
        const std::uint8_t selector = bytes.byte();
        if (selector >= 0xf0 && model_.size() != 0) {
            return model_.shape(recent_value(bytes));
        }
        Extents extents(selector % 9);
        for (std::uint32_t& extent_on_axis : extents) {
            extent_on_axis = extent(bytes);
        }
        return extents;
    }

    // One of the values so far, the most recent first. Requires one.
    std::uint32_t recent_value(ByteReader& bytes) {
        const auto count = static_cast<std::uint32_t>(model_.size());
        return count - 1 - bytes.byte() % count;
    }

    ValueId operand(ByteReader& bytes) {
        const std::uint8_t selector = bytes.byte();
        const auto next = static_cast<std::uint32_t>(model_.size());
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
                return value_numbered(next == 0 ? 0 : recent_value(bytes));
        }
    }

    // Derived targets keep the element count of `viewed`, so that views are also accepted.
    Extents view_target(ByteReader& bytes, const Extents* viewed) {
        const std::uint8_t selector = bytes.byte();
        if (viewed == nullptr || selector % 4 == 0) {
            return shape(bytes);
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

    graph::GemmOptions gemm_options(ByteReader& bytes, Rule& rule) {
        const std::uint8_t flags = bytes.byte();
        rule.transpose_left = (flags & 1) != 0;
        rule.transpose_right = (flags & 2) != 0;
        return graph::GemmOptions{rule.transpose_left, rule.transpose_right};
    }

    graph::AttentionOptions attention_options(ByteReader& bytes, Rule& rule) {
        const std::uint8_t flags = bytes.byte();
        graph::AttentionOptions options;
        options.causal = (flags & 1) != 0;
        if ((flags & 2) == 0) {
            return options;
        }
        const std::uint8_t selector = bytes.byte();
        const std::uint32_t bits =
            selector % 2 == 0 ? pick(notable_scale_bits, selector / 2) : bytes.u32();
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

    graph::op::OpKind library_kind(ByteReader& bytes, Rule& rule, const Extents* first_operand) {
        using graph::op::OpKind;
        switch (rule.kind) {
            case Rule::Kind::Gemm:
                return OpKind::gemm(gemm_options(bytes, rule));
            case Rule::Kind::Gelu:
                return OpKind(OpKind::Gelu{});
            case Rule::Kind::Add:
                return OpKind(OpKind::Add{});
            case Rule::Kind::View:
                rule.view_target = view_target(bytes, first_operand);
                return OpKind::view(graph::ViewOptions{graph::TensorShape(rule.view_target)});
            case Rule::Kind::FlashAttention:
                return OpKind::flash_attention(attention_options(bytes, rule));
            case Rule::Kind::Repeat:
                return OpKind(OpKind::Repeat{
                    std::unique_ptr<graph::Repeat, graph::op::RepeatDeleter>(new graph::Repeat())});
        }
        std::abort();
    }

    const Extents* known_shape(ValueId value) const {
        return model_.has(value.number()) ? &model_.shape(value.number()) : nullptr;
    }

    // ---- Checks ------------------------------------------------------------------------------

    [[noreturn]] void fail(const std::string& call, const std::string& what) const {
        std::fprintf(stderr, "graph fuzzer: call %zu, %s: %s\n", call_number_, call.c_str(),
                     what.c_str());
        std::abort();
    }

    void check_operation(std::string_view name, const Rule& rule, std::span<const ValueId> operands,
                         const Expected<ValueId, GraphError>& actual) {
        std::vector<std::uint32_t> numbers;
        std::string call = std::string(name) + "(";
        for (const ValueId operand : operands) {
            numbers.push_back(operand.number());
            call += graph::to_string(operand) + ", ";
        }
        call += options_text(rule) + ")";
        check_append(call, actual, model_.operation(rule, numbers), numbers);
    }

    // `operands`: those of an operation; none for an input.
    void check_append(const std::string& call, const Expected<ValueId, GraphError>& actual,
                      const Outcome& expected,
                      std::optional<std::span<const std::uint32_t>> operands) {
        if (const Refusal* refusal = std::get_if<Refusal>(&expected)) {
            if (actual) {
                fail(call, "accepted as " + graph::to_string(*actual) + ", expected " +
                               refusal_text(*refusal));
            }
            check_refusal(call, actual.error(), *refusal);
        } else {
            const Extents& extents = std::get<Extents>(expected);
            if (!actual) {
                fail(call, "refused with " + graph::to_string(actual.error()) + ", expected " +
                               extents_text(extents));
            }
            if (actual->number() != model_.size()) {
                fail(call, "gave " + graph::to_string(*actual) +
                               ", expected the next identifier, " + std::to_string(model_.size()));
            }
            const graph::OptionalShapeRef shape = graph_.value_shape(*actual);
            if (shape && (shape->rank() != extents.size() ||
                          shape->checked_elements() != element_count(extents))) {
                fail(call, "the new shape " + graph::to_string(shape) +
                               " miscounts its rank or its elements");
            }
            if (operands) {
                check_new_operation(call, *actual, *operands);
                ++operations_added_;
            } else {
                check_new_input(call, *actual);
                ++inputs_added_;
            }
            model_.record(extents);
        }
        check_store(call);
    }

    void check_new_input(const std::string& call, ValueId value) const {
        if (graph_.inputs().size() != inputs_added_ + 1 || graph_.inputs().back().value != value) {
            fail(call, "the new input is not the last input, or it names another value");
        }
    }

    void check_new_operation(const std::string& call, ValueId value,
                             std::span<const std::uint32_t> operands) const {
        if (graph_.operations().size() != operations_added_ + 1) {
            fail(call, "added " + std::to_string(graph_.operations().size() - operations_added_) +
                           " operations, expected one");
        }
        const graph::Operation& operation = graph_.operations().back();
        const bool same_operands = std::ranges::equal(
            operation.inputs, operands, {}, [](ValueId operand) { return operand.number(); });
        if (!same_operands || operation.results.size() != 1 || operation.results[0] != value) {
            fail(call, "the new operation does not take the operands given and give the new value");
        }
    }

    void check_refusal(const std::string& call, const GraphError& actual,
                       const Refusal& expected) const {
        if (!same_error(actual, expected) || graph::to_string(actual) != refusal_text(expected)) {
            fail(call, "refused with " + graph::to_string(actual) + ", expected " +
                           refusal_text(expected));
        }
    }

    // The values are exactly those the reference recorded, numbered densely from 0, each with the
    // recorded shape; the next numbers, and the largest, have none.
    void check_store(const std::string& call) const {
        for (std::uint64_t number = 0; number <= model_.size() + 1; ++number) {
            const ValueId value = value_numbered(static_cast<std::uint32_t>(number));
            const graph::OptionalShapeRef shape = graph_.value_shape(value);
            if (number < model_.size()) {
                const Extents& expected = model_.shape(static_cast<std::uint32_t>(number));
                if (!shape || !std::ranges::equal(shape->extents, expected)) {
                    fail(call, "afterwards " + graph::to_string(value) + " has the shape " +
                                   graph::to_string(shape) + ", expected " +
                                   extents_text(expected));
                }
            } else if (shape) {
                fail(call, "afterwards " + graph::to_string(value) +
                               ", never handed out, has the shape " + graph::to_string(shape));
            }
        }
        if (graph_.value_shape(value_numbered(4294967295))) {
            fail(call, "afterwards ValueId(4294967295) has a shape");
        }
        if (graph_.inputs().size() != inputs_added_ ||
            graph_.operations().size() != operations_added_) {
            fail(call, "afterwards the graph holds " + std::to_string(graph_.inputs().size()) +
                           " inputs and " + std::to_string(graph_.operations().size()) +
                           " operations, expected " + std::to_string(inputs_added_) + " and " +
                           std::to_string(operations_added_));
        }
        for (std::size_t position = 0; position < graph_.operations().size(); ++position) {
            if (graph_.operations()[position].id.number() != position) {
                fail(call, "afterwards the operation at " + std::to_string(position) +
                               " has another identifier");
            }
        }
        if (!graph_.outputs().empty() || !graph_.sequences().empty()) {
            fail(call, "afterwards the graph has outputs or sequences, and none was made");
        }
    }

    graph::ComputeGraph graph_;
    ReferenceGraph model_;
    // A second graph: its identifiers mean nothing to the first, which knows them only by number.
    graph::ComputeGraph foreign_;
    std::vector<ValueId> foreign_values_;
    std::size_t inputs_added_ = 0;
    std::size_t operations_added_ = 0;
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
    return 0;
}
