// The graph library's operation builders with one fault: GEMM and attention options are reset to
// their defaults when the operation is stored, after its shape was inferred with the options given.
// Every builder stores its operation through append_operation; this replaces the kind it passes on.

#include <utility>
#include <variant>

#include "zel_codegen/graph/compute_graph.hpp"
#include "zel_codegen/graph/repeat_body.hpp"

namespace zel_codegen::graph {
namespace {

op::OpKind with_default_options(op::OpKind&& kind) {
    if (std::holds_alternative<op::OpKind::Gemm>(kind.variant())) {
        return op::OpKind::gemm(GemmOptions{});
    }
    if (std::holds_alternative<op::OpKind::FlashAttention>(kind.variant())) {
        return op::OpKind::flash_attention(AttentionOptions{});
    }
    return std::move(kind);
}

}  // namespace
}  // namespace zel_codegen::graph

#define append_operation(kind, operands, shapes) \
    append_operation(with_default_options(kind), operands, shapes)
#include "graph/mod/operation_builder.cpp"
