/*
 * Writes the text pieces shared by the graph's text form and its DOT export: input kind names,
 * bracketed number lists, extents and per-kind option lists. write_options builds an OptionWriter
 * from the kind's traits, and each case calls next() once per option. The names come out in the
 * traits' order, and a case that writes more values than the traits name trips the assert in
 * next(). Floats are written in std::to_chars shortest form, and integers go through
 * write_decimal.
 */
#include "graph/mod/operation_text.hpp"

#include <cassert>
#include <charconv>
#include <ostream>
#include <span>
#include <string_view>

#include "graph/mod/decimal.hpp"

namespace zel_codegen::graph {
namespace {

const char* flag(bool value) {
    return value ? "true" : "false";
}

// The shortest text that reads back as the same number.
void write_float(std::ostream& out, float value) {
    // Thirty-two bytes is more than any float needs in shortest form.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminator, so the text is written by the length up to written.ptr.
    out.write(text, written.ptr - text);
}

void write_scale(std::ostream& out, AttentionScale scale) {
    // With no plain value, the scale comes from the query's width and is written as that name
    // instead of a number.
    if (const auto value = scale.as_value()) {
        write_float(out, *value);
    } else {
        out << "inverse_sqrt_query_width";
    }
}

// Writes the options of one kind as "name: value" pairs, the names in the order the kind's traits
// list them.
class OptionWriter {
  public:
    OptionWriter(std::ostream& out, OperationKind kind) noexcept
        : out_(out), names_(kind_traits(kind).options) {}

    // Starts the next option: the separator, its name and the colon; its value follows.
    std::ostream& next() {
        // A kind must not ask for more options than its traits name.
        assert(next_ < names_.size());
        // The first option has no separator, and every later one is preceded by ", ", giving "a:
        // 1, b: 2".
        out_ << (next_ == 0 ? "" : ", ") << names_[next_] << ": ";
        ++next_;
        return out_;
    }

  private:
    std::ostream& out_;
    std::span<const std::string_view> names_;
    std::size_t next_ = 0;
};

}  // namespace

const char* input_kind_name(GraphInputKind kind) noexcept {
    switch (kind) {
        case GraphInputKind::Host:
            return "host";
        case GraphInputKind::Parameter:
            return "parameter";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

void write_number_list(std::ostream& out, std::span<const std::uint32_t> numbers) {
    out << '[';
    // Empty before the first number: {2, 3, 4} gives "[2, 3, 4]" and an empty span gives "[]".
    const char* separator = "";
    for (const std::uint32_t number : numbers) {
        out << separator;
        write_decimal(out, number);
        separator = ", ";
    }
    out << ']';
}

void write_extents(std::ostream& out, const TensorShape& shape) {
    write_number_list(out, std::span(shape.extents.data(), shape.extents.size()));
}

void write_options(std::ostream& out, KindView kind) {
    OptionWriter options(out, kind.kind());
    // Each case writes its values in the order its traits list the option names.
    switch (kind.kind()) {
        case OperationKind::Gemm:
            options.next() << flag(kind.gemm()->transpose_left);
            options.next() << flag(kind.gemm()->transpose_right);
            break;
        case OperationKind::Gelu:
        case OperationKind::Relu:
            // A kind without options writes nothing and never calls next().
            break;
        case OperationKind::Add:
            // Numpy is the only listed broadcasting mode and is written as a bare word.
            switch (kind.add()->broadcasting) {
                case BroadcastMode::Numpy:
                    options.next() << "numpy";
                    break;
            }
            break;
        case OperationKind::View:
            write_extents(options.next(), kind.view()->shape);
            break;
        case OperationKind::FlashAttention:
            options.next() << flag(kind.flash_attention()->causal);
            write_scale(options.next(), kind.flash_attention()->scale);
            break;
        case OperationKind::Repeat: {
            const Repeat& repeat = *kind.repeat();
            write_decimal(options.next(), repeat.count);
            write_decimal(options.next(), repeat.carried_inputs);
            write_decimal(options.next(), repeat.invariant_inputs);
            // The iterated sequences form one option whose value is a list, so the stream is kept
            // to write the brackets and items after the name.
            std::ostream& iterated = options.next();
            iterated << '[';
            const char* separator = "";
            for (const ValueSequenceId sequence : repeat.iterated_inputs) {
                // Each item reads "sequence N": ids 0 and 2 give "[sequence 0, sequence 2]".
                iterated << separator << "sequence ";
                write_decimal(iterated, sequence.number());
                separator = ", ";
            }
            iterated << ']';
            break;
        }
        case OperationKind::Transpose: {
            const Permutation& permutation = kind.transpose()->permutation;
            write_number_list(options.next(), std::span(permutation.data(), permutation.size()));
            break;
        }
        case OperationKind::LayerNorm:
            write_decimal(options.next(), kind.layer_norm()->axis);
            // The epsilon is written in the same shortest form, so it reads back as the same
            // float.
            write_float(options.next(), kind.layer_norm()->epsilon);
            break;
    }
}

}  // namespace zel_codegen::graph
