// The graph library's input builders with one fault: a parameter is stored as a host input.
// Every input reaches the graph through append_input; this rewires the kind it passes on.

#include "zel_codegen/graph/compute_graph.hpp"

#define append_input(name, kind, shape) \
    append_input(name, ((void)(kind), GraphInputKind::Host), shape)
#include "graph/mod/builder.cpp"
