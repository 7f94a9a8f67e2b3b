#include <span>

#include "graph/mod/broadcast_into.hpp"
#include "graph/mod/invalid_shape.hpp"
#include "graph/op/rule_inputs.hpp"
#include "graph/op/rules.hpp"

namespace zel_codegen::graph::op {

// [..., rows, inner] x [..., inner, columns] -> [..., rows, columns]. The last two axes of each
// operand are its matrix axes; the axes in front of them are batch axes, broadcast against the
// other operand's.
Expected<TensorShape, GraphError> gemm_shape(RuleInputs inputs, GemmOptions options) {
    if (auto arity = exact_arity(inputs, 2); !arity) {
        return unexpected(std::move(arity).error());
    }
    const Extents& left = inputs[0]->extents;
    const Extents& right = inputs[1]->extents;
    if (left.size() < 2 || right.size() < 2) {
        return invalid_shape("GEMM inputs must have rank at least two");
    }

    // A transpose flag swaps which of its operand's last two axes is the inner one.
    const std::size_t left_batch = left.size() - 2;
    const std::size_t right_batch = right.size() - 2;
    const std::size_t transpose_left = options.transpose_left ? 1 : 0;
    const std::size_t transpose_right = options.transpose_right ? 1 : 0;
    const std::uint32_t left_rows = left[left_batch + transpose_left];
    const std::uint32_t left_inner = left[left_batch + 1 - transpose_left];
    const std::uint32_t right_inner = right[right_batch + transpose_right];
    const std::uint32_t right_columns = right[right_batch + 1 - transpose_right];
    if (left_inner != right_inner) {
        return invalid_shape("GEMM inner dimensions do not match");
    }

    TensorShape result;
    if (auto batch = broadcast_into(result.extents, std::span(left.data(), left_batch),
                                    std::span(right.data(), right_batch));
        !batch) {
        return unexpected(std::move(batch).error());
    }
    result.extents.push_back(left_rows);
    result.extents.push_back(right_columns);
    return result;
}

}  // namespace zel_codegen::graph::op
