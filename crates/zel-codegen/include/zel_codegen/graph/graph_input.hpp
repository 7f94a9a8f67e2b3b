#pragma once

#include <cstdint>
#include <string>

#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_codegen::graph {

enum class GraphInputKind : std::uint8_t {
    // Data the host supplies when the graph runs.
    Host = 0,
    // A parameter (a weight) of the computation.
    Parameter = 1,
};

// A named input of a graph and the value that stands for it inside the graph.
struct GraphInput {
    // Never empty; names need not be unique.
    std::string name;
    GraphInputKind kind;
    ValueId value;
    TensorShape shape;
};

}  // namespace zel_codegen::graph
