#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zel_codegen/eval/eval_error.hpp"
#include "zel_codegen/eval/tensor.hpp"
#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/compute_graph.hpp"
#include "zel_codegen/graph/ids.hpp"

namespace zel_codegen::eval {

// A tensor bound to a graph input by that input's name.
struct NamedTensor {
    std::string name;
    Tensor tensor;
};

// What to hand back: the listed values of the graph, in this order; none listed means the graph's
// outputs, in outputs() order.
struct EvalRequest {
    std::vector<graph::ValueId> values{};
};

struct Evaluation {
    // The requested values, in the requested order.
    std::vector<Tensor> values;
    // The most bytes of element storage the evaluation held at once: the values alive at one time
    // and the scratch of the operation running then. Caller's buffers are not counted.
    std::uint64_t peak_bytes = 0;
};

// Runs `graph` on float32 tensors. The semantics of each operation kind are in docs/semantics.md.
// Inputs bind by position, one per graph input in inputs() order, or by name. Every input is
// checked before anything runs; a refused evaluation returns an EvalError. Each value's storage is
// released after its last use, so what is held at once is the live set, not every value.
Expected<Evaluation, EvalError> evaluate(const graph::ComputeGraph& graph,
                                         std::span<const Tensor> inputs,
                                         const EvalRequest& request = {});
Expected<Evaluation, EvalError> evaluate(const graph::ComputeGraph& graph,
                                         std::span<const NamedTensor> inputs,
                                         const EvalRequest& request = {});

// Binds named tensors to the graph's inputs, some or all: the result holds, for each graph input in
// inputs() order, the tensor bound to it or nullptr, pointing into `inputs`. A name that is not a
// graph input's, a name that several inputs share, and a name given twice are refused. For callers
// that bind some inputs by name and supply the rest themselves, then evaluate by position.
Expected<std::vector<const Tensor*>, EvalError> bind_by_name(const graph::ComputeGraph& graph,
                                                             std::span<const NamedTensor> inputs);

}  // namespace zel_codegen::eval
