#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "zel_codegen/graph/compute_graph.hpp"

namespace zel_codegen::graph {
namespace {

// Only the empty name is refused: a name of blanks is a name. The graph copies the name only once
// it is accepted.
Expected<void, GraphError> nonempty(std::string_view name) {
    if (name.empty()) {
        return unexpected(EmptyName{});
    }
    return {};
}

}  // namespace

Expected<ValueId, GraphError> ComputeGraph::host_input(std::string_view name, TensorShape shape) {
    return input(name, GraphInputKind::Host, std::move(shape));
}

Expected<ValueId, GraphError> ComputeGraph::parameter(std::string_view name, TensorShape shape) {
    return input(name, GraphInputKind::Parameter, std::move(shape));
}

Expected<ValueId, GraphError> ComputeGraph::view(ValueId input, TensorShape shape) {
    return single_result(op::OpKind::view(ViewOptions{std::move(shape)}), std::array{input});
}

Expected<ValueId, GraphError> ComputeGraph::gemm_with_options(ValueId left, ValueId right,
                                                              GemmOptions options) {
    return single_result(op::OpKind::gemm(options), std::array{left, right});
}

Expected<ValueId, GraphError> ComputeGraph::flash_attention_with_options(ValueId query, ValueId key,
                                                                         ValueId value,
                                                                         AttentionOptions options) {
    return single_result(op::OpKind::flash_attention(options), std::array{query, key, value});
}

Expected<ValueId, GraphError> ComputeGraph::input(std::string_view name, GraphInputKind kind,
                                                  TensorShape shape) {
    if (auto named = nonempty(name); !named) {
        return unexpected(std::move(named).error());
    }
    return append_input(name, kind, std::move(shape));
}

// The result count is checked before the append, so that even this fault changes nothing.
Expected<ValueId, GraphError> ComputeGraph::single_result(op::OpKind&& kind,
                                                          std::span<const ValueId> operands) {
    auto shapes = result_shapes(kind, operands);
    if (!shapes) {
        return unexpected(std::move(shapes).error());
    }
    if (shapes->size() != 1) [[unlikely]] {
        throw std::logic_error("one result was requested");
    }
    return append_operation(std::move(kind), operands, std::move(*shapes))[0];
}

}  // namespace zel_codegen::graph
