#pragma once

#include <string_view>

#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/graph_error.hpp"

namespace zel_codegen::graph {

// Only the empty name is refused: a name of blanks is a name. The graph copies the name only once
// it is accepted.
inline Expected<void, GraphError> nonempty(std::string_view name) {
    if (name.empty()) {
        return unexpected(EmptyName{});
    }
    return {};
}

}  // namespace zel_codegen::graph
