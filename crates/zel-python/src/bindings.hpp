#pragma once

// The parts of the module, each bound by its own file.

#include <pybind11/pybind11.h>

namespace zel_python {

namespace py = pybind11;

// Graph and RepeatBody (graph_class.cpp).
void bind_graph(py::module_& module);

// to_text, to_dot, parse_graph and read_graph (files.cpp).
void bind_files(py::module_& module);

// evaluate (evaluate.cpp).
void bind_evaluate(py::module_& module);

}  // namespace zel_python
