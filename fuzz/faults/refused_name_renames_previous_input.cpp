// The graph library's input builders with one fault: refusing an empty name changes the name of
// the input added before it. The builders check names through nonempty; this wraps it.

#include <string_view>

#include "graph/mod/nonempty.hpp"
#include "zel_codegen/graph/compute_graph.hpp"

namespace zel_codegen::graph {

template <class Inputs>
Expected<void, GraphError> nonempty_renaming_last(Inputs& inputs, std::string_view name) {
    if (name.empty() && inputs.size() != 0) {
        inputs[inputs.size() - 1].name += '~';
    }
    return nonempty(name);
}

}  // namespace zel_codegen::graph

#define nonempty(name) nonempty_renaming_last(inputs_, name)
#include "graph/mod/builder.cpp"
