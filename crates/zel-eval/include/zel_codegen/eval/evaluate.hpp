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

// What to hand back, and on how many threads to compute it.
struct EvalRequest {
    // The listed values of the graph, in this order; none listed means the graph's outputs, in
    // outputs() order.
    std::vector<graph::ValueId> values{};
    // The threads the evaluation computes on, the calling thread among them; 0 means one per
    // processor the process may run on. The results are the same, bit for bit, whatever the
    // count (docs/semantics.md).
    std::uint32_t threads = 0;
};

struct Evaluation {
    // The requested values, in the requested order.
    std::vector<Tensor> values;
    // The most bytes of element storage the evaluation held at once: the values alive at one time
    // and the scratch of the operation running then. Caller's buffers are not counted.
    std::uint64_t peak_bytes = 0;
};

// Runs `graph` on float32 tensors. The semantics of each operation kind are in docs/semantics.md.
// The work of each operation is spread over the threads the request names, which the evaluation
// starts as it needs them and joins before it returns; evaluations on several threads at once
// share none. The matrix library computes each of its products on the thread that calls it
// (OpenBLAS's own thread count is set to 1 when it is not 1 already, its one setting that the
// evaluator changes), so that the threads at work are the ones requested.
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
