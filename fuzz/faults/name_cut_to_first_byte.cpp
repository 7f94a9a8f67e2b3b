// The graph library's input builders with one fault: a stored name keeps only its first byte.
// Every input reaches the graph through append_input; this cuts the name it passes on.

#include "zel_codegen/graph/compute_graph.hpp"

#define append_input(name, kind, shape) append_input((name).substr(0, 1), kind, shape)
#include "graph/mod/builder.cpp"
