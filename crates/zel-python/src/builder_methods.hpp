#pragma once

#include <Python.h>

#include "scope_objects.hpp"

namespace zel_python {

// The builder requests as methods called with CPython's fast calling convention, one table for
// each scope type: the operations both offer, and host_input and parameter for Graph. Each
// takes its arguments by position or by keyword, with keyword-only options.
PyMethodDef* graph_builder_methods();
PyMethodDef* body_builder_methods();

}  // namespace zel_python
