#include "graph/mod/operation_text.hpp"

#include <charconv>
#include <ostream>

#include "graph/mod/decimal.hpp"

namespace zel_codegen::graph {
namespace {

const char* flag(bool value) {
    return value ? "true" : "false";
}

// The shortest text that reads back as the same number.
void write_float(std::ostream& out, float value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    out.write(text, written.ptr - text);
}

void write_scale(std::ostream& out, AttentionScale scale) {
    if (const auto value = scale.as_value()) {
        write_float(out, *value);
    } else {
        out << "inverse_sqrt_query_width";
    }
}

}  // namespace

const char* input_kind_name(GraphInputKind kind) noexcept {
    switch (kind) {
        case GraphInputKind::Host:
            return "host";
        case GraphInputKind::Parameter:
            return "parameter";
    }
    return "?";
}

void write_extents(std::ostream& out, const TensorShape& shape) {
    out << '[';
    const char* separator = "";
    for (const std::uint32_t extent : shape.extents) {
        out << separator;
        write_decimal(out, extent);
        separator = ", ";
    }
    out << ']';
}

void write_options(std::ostream& out, KindView kind) {
    if (const GemmOptions* gemm = kind.gemm()) {
        out << "transpose_left: " << flag(gemm->transpose_left)
            << ", transpose_right: " << flag(gemm->transpose_right);
    } else if (const AddOptions* add = kind.add()) {
        switch (add->broadcasting) {
            case BroadcastMode::Numpy:
                out << "broadcasting: numpy";
                break;
        }
    } else if (const ViewOptions* view = kind.view()) {
        out << "shape: ";
        write_extents(out, view->shape);
    } else if (const AttentionOptions* attention = kind.flash_attention()) {
        out << "causal: " << flag(attention->causal) << ", scale: ";
        write_scale(out, attention->scale);
    } else if (const Repeat* repeat = kind.repeat()) {
        out << "count: ";
        write_decimal(out, repeat->count);
        out << ", carried: ";
        write_decimal(out, repeat->carried_inputs);
        out << ", invariant: ";
        write_decimal(out, repeat->invariant_inputs);
        out << ", iterated: [";
        const char* separator = "";
        for (const ValueSequenceId sequence : repeat->iterated_inputs) {
            out << separator << "sequence ";
            write_decimal(out, sequence.number());
            separator = ", ";
        }
        out << ']';
    }
}

}  // namespace zel_codegen::graph
