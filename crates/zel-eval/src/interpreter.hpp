#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "last_use.hpp"
#include "storage.hpp"
#include "zel_codegen/eval/tensor.hpp"
#include "zel_codegen/graph/compute_graph.hpp"
#include "zel_codegen/graph/repeat.hpp"

namespace zel_codegen::eval {

// A scope's values, indexed by value number; a value not yet made, or released, is absent.
using ValueTable = std::vector<std::optional<Tensor>>;

// Runs the operations of a graph, and of the repeat bodies within it, on tensors. Each value is
// dropped from its scope's table after its last use, so its storage is released once no view of it
// remains.
class Interpreter {
  public:
    Interpreter(const graph::ComputeGraph& graph, std::shared_ptr<MemoryMeter> meter) noexcept
        : graph_(graph), meter_(std::move(meter)) {}

    // Runs every operation of the graph over `values`, which holds the graph's inputs and room for
    // every other value; leaves the values `last` keeps.
    void run(ValueTable& values, const LastUse& last);

  private:
    template <class Operations, class ShapeOf>
    void run_scope(const Operations& operations, ValueTable& values, const LastUse& last,
                   const ShapeOf& shape_of);
    // The value of an operation of one result.
    Tensor compute(const graph::Operation& operation, std::span<Tensor> operands,
                   const graph::TensorShape& result);
    // The carried values after the last iteration.
    std::vector<Tensor> repeat(const graph::Repeat& repeat, std::span<Tensor> operands);
    // Storage for a result of `shape`: the operand's own when nothing else refers to it and it
    // has that shape, else fresh.
    std::shared_ptr<float> result_storage(const graph::TensorShape& shape, std::uint64_t count,
                                          std::span<Tensor> reusable);

    const graph::ComputeGraph& graph_;
    std::shared_ptr<MemoryMeter> meter_;
    // The graph scope's values, where the members of iterated sequences are.
    const ValueTable* graph_values_ = nullptr;
};

}  // namespace zel_codegen::eval
