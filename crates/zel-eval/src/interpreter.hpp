#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "last_use.hpp"
#include "storage.hpp"
#include "zel_codegen/eval/eval_error.hpp"
#include "zel_codegen/eval/tensor.hpp"
#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/compute_graph.hpp"
#include "zel_codegen/graph/repeat.hpp"

namespace zel_codegen::eval {

// A scope's values, indexed by value number; a value not yet made, or released, is absent.
using ValueTable = std::vector<std::optional<Tensor>>;

// Runs the operations of a graph, and of the repeat bodies within it, on tensors. Each value is
// dropped from its scope's table after its last use, so its storage is released once no view of it
// remains. The first operation refused stops the run, and its error is the run's.
class Interpreter {
  public:
    Interpreter(const graph::ComputeGraph& graph, std::shared_ptr<MemoryMeter> meter) noexcept
        : graph_(graph), meter_(std::move(meter)) {}

    // Runs every operation of the graph over `values`, which holds the graph's inputs and room for
    // every other value; leaves the values `last` keeps.
    Expected<void, EvalError> run(ValueTable& values, const LastUse& last);

  private:
    template <class Operations, class ShapeOf>
    Expected<void, EvalError> run_scope(const Operations& operations, ValueTable& values,
                                        const LastUse& last, const ShapeOf& shape_of);
    // Runs one operation, of any kind, on its operands and stores its results in `values`.
    template <class ShapeOf>
    Expected<void, EvalError> execute(const graph::Operation& operation, std::span<Tensor> operands,
                                      ValueTable& values, const ShapeOf& shape_of);
    // A result of `shape` whose elements `kernel` writes: into the storage of one of `lenders`
    // when nothing else refers to it and it has that shape, else into fresh storage.
    template <class Kernel>
    Expected<Tensor, EvalError> computed(const graph::TensorShape& shape, std::span<Tensor> lenders,
                                         const Kernel& kernel);
    // The carried values after the last iteration.
    Expected<std::vector<Tensor>, EvalError> repeat(const graph::Repeat& repeat,
                                                    std::span<Tensor> operands);

    const graph::ComputeGraph& graph_;
    std::shared_ptr<MemoryMeter> meter_;
    // The graph scope's values, where the members of iterated sequences are.
    const ValueTable* graph_values_ = nullptr;
};

}  // namespace zel_codegen::eval
