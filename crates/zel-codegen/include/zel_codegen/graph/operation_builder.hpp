#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/export.hpp"
#include "zel_codegen/graph/detail/op_kind.hpp"
#include "zel_codegen/graph/graph_error.hpp"
#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/operation.hpp"
#include "zel_codegen/graph/options.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph {

class RepeatBody;

// What a repeat runs over. The operation's operands are the carried values followed by the
// invariant ones; its results are the carried values after the last iteration, with their shapes.
struct RepeatInputs {
    // How many times the body runs; at least 1.
    std::uint32_t count = 0;
    // Values that each iteration replaces with what the body yields; at least one.
    std::vector<ValueId> carried{};
    // Values that every iteration sees unchanged.
    std::vector<ValueId> invariant{};
    // Sequences of the graph whose members are taken one per iteration, so each needs at least
    // `count` members.
    std::vector<ValueSequenceId> iterated{};
};

// Builds a repeat's body in the scope it is handed and returns what the body yields: one value per
// carried value, in order, each of that value's shape. An error returned here is the repeat's
// error, unchanged.
using RepeatBodyBuilder =
    std::function<Expected<std::vector<ValueId>, GraphError>(RepeatBody& body)>;

// The operations that append to a scope, shared by a graph and a repeat's body. Each returns the
// new value(s), or a GraphError and no change at all. The first operand, in argument order, that
// the scope does not know is refused with UnknownValue; then the operation's rule must accept the
// operand shapes, else its InvalidShape is returned unchanged.
template <class Scope>
class ZEL_CODEGEN_API OperationBuilder {
  public:
    // Element-wise GELU; the result has the input's shape.
    Expected<ValueId, GraphError> gelu(ValueId input);
    // Element-wise ReLU, max(x, 0); the result has the input's shape.
    Expected<ValueId, GraphError> relu(ValueId input);
    // Element-wise sum, the two shapes broadcast against each other aligned at their trailing ends.
    Expected<ValueId, GraphError> add(ValueId left, ValueId right);
    Expected<ValueId, GraphError> add_with_options(ValueId left, ValueId right, AddOptions options);
    // `input` seen under the extents `shape`, which must hold as many elements and none of 0.
    Expected<ValueId, GraphError> view(ValueId input, TensorShape shape);
    // `input` with its axes reordered: axis i of the result is axis permutation[i] of the input.
    // The permutation is the operation's one option, so it is given directly. Refusals, in the
    // order they are checked, all InvalidShape:
    //   "transpose permutation length differs from the input rank"
    //   "transpose permutation names an axis out of range"
    //   "transpose permutation names an axis twice"
    Expected<ValueId, GraphError> transpose(ValueId input, Permutation permutation);
    // Layer normalization of x over its axes from options.axis to the last, each normalized row
    // then multiplied by `scale` and shifted by `bias`, which both have exactly those axes'
    // extents; the result has x's shape. layer_norm takes the default options: the last axis
    // alone, epsilon 1e-5. Refusals, in the order they are checked, all InvalidShape:
    //   "LayerNorm epsilon must be finite and positive"
    //   "LayerNorm axis is out of range": not in [-rank, rank), so x of rank 0 always is
    //   "LayerNorm scale must have the normalized extents"
    //   "LayerNorm bias must have the normalized extents"
    Expected<ValueId, GraphError> layer_norm(ValueId x, ValueId scale, ValueId bias);
    Expected<ValueId, GraphError> layer_norm_with_options(ValueId x, ValueId scale, ValueId bias,
                                                          LayerNormOptions options);
    // Batched matrix multiplication: [..., rows, inner] x [..., inner, columns] -> [..., rows,
    // columns], the batch axes broadcast; a transpose flag swaps that operand's last two axes.
    // gemm takes the default options: no transposes.
    Expected<ValueId, GraphError> gemm(ValueId left, ValueId right);
    Expected<ValueId, GraphError> gemm_with_options(ValueId left, ValueId right,
                                                    GemmOptions options);
    // Fused attention: query [..., rows, width], key [..., keys, width], value [..., keys,
    // value_width] -> [..., rows, value_width], the batch axes broadcast; an explicit scale must be
    // finite and positive. flash_attention takes the default options: not causal, scaled by the
    // inverse square root of the query width.
    Expected<ValueId, GraphError> flash_attention(ValueId query, ValueId key, ValueId value);
    Expected<ValueId, GraphError> flash_attention_with_options(ValueId query, ValueId key,
                                                               ValueId value,
                                                               AttentionOptions options);

    // Appends a loop whose body `build_body` builds in a scope of its own (see RepeatBody), and
    // returns one result per carried value. Refusals, in the order they are checked:
    //   InvalidShape        "repeat nesting exceeds 64 levels": the body would lie deeper than
    //                       max_repeat_depth bodies
    //   EmptyRepeat         a count of 0, or no carried value
    //   UnknownValue        the first carried, then invariant, value the scope does not know
    //   UnknownSequence     the first iterated sequence the graph does not know
    //   ShortSequence       an iterated sequence with fewer than `count` members
    //   whatever build_body returns
    //   YieldArity          the body yields other than one value per carried value
    //   UnknownValue        a yield that is not a value of the body
    //   YieldShape          a yield whose shape differs from its carried value's
    // Repeats nest, to max_repeat_depth levels: a body may append repeats of its own, over
    // sequences of the same graph.
    Expected<ResultList, GraphError> repeat(const RepeatInputs& inputs,
                                            const RepeatBodyBuilder& build_body);

  private:
    // Checks and appends an operation of one result in the scope. `Kind` is one of the kinds of
    // one result, so its rule and its record are chosen as the program is compiled; the operand
    // count is fixed by each kind, so the operand shapes are looked up into an array of that size.
    template <class Kind, std::size_t Operands>
    Expected<ValueId, GraphError> single_result(Kind&& kind,
                                                const std::array<ValueId, Operands>& operands);

    // The scope appends: append_operation(kind, operands, shape) appends an operation of one
    // result whose checks have passed and returns its result; append_operation(repeat, operands,
    // shapes) appends a repeat, moving its result shapes out of `shapes`, and returns its results.
    Scope& scope() noexcept { return static_cast<Scope&>(*this); }
    const Scope& scope() const noexcept { return static_cast<const Scope&>(*this); }
};

}  // namespace zel_codegen::graph
