#pragma once

#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "zel_codegen/graph/options.hpp"
#include "zel_codegen/graph/tensor_shape.hpp"

namespace zel_python {

namespace py = pybind11;

// A shape from any sequence of integers (a list, a tuple, a NumPy array of integers): TypeError for
// anything else, a bool or a string included; ValueError naming the extent and its position for an
// extent outside [0, 4294967295], OverflowError for one beyond any C integer.
zel_codegen::graph::TensorShape shape_from(py::handle extents);
// A transpose's order of axes from any sequence of integers, with the same errors as a shape's;
// ValueError for an axis outside [0, 4294967295] (the builder checks it against the rank).
zel_codegen::graph::Permutation permutation_from(py::handle axes);
// A shape as a tuple of ints.
py::tuple shape_tuple(const zel_codegen::graph::TensorShape& shape);

// Names are bytes to the graph. A str goes in as UTF-8, with surrogate escapes turned back into the
// bytes they stand for, and comes out the same way, so that a name read from a file that is not
// valid UTF-8 makes the round trip unchanged.
std::string name_bytes(const py::str& name);
// The same as a view: of the str's own UTF-8 when it has one, else of `storage`.
std::string_view name_view(PyObject* name, std::string& storage);
py::str name_text(std::string_view name);

}  // namespace zel_python
