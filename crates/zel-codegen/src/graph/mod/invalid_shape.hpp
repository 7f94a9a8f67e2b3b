#pragma once

#include <string>
#include <utility>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/graph_error.hpp"

namespace zel_codegen::graph {

// A shape rule's refusal, carrying why.
inline Unexpected<GraphError> invalid_shape(std::string message) {
    return Unexpected<GraphError>(InvalidShape{std::move(message)});
}

}  // namespace zel_codegen::graph
