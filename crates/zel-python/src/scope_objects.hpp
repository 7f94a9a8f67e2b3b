#pragma once

// Graph and RepeatBody as CPython types holding a GraphScope and a BodyScope. The builder requests,
// called once per operation, are methods of the type itself (builder_methods.hpp); the rest are
// pybind11 functions set on it (graph_class.cpp), which take the scopes through the casters below.

#include <Python.h>

#include <pybind11/pybind11.h>

#include "scopes.hpp"
#include "zel_codegen/graph/compute_graph.hpp"
#include "zel_codegen/graph/repeat_body.hpp"

namespace zel_python {

namespace py = pybind11;

struct GraphObject {
    PyObject_HEAD
    GraphScope scope;
};

struct BodyObject {
    PyObject_HEAD
    BodyScope scope;
};

PyTypeObject* graph_type() noexcept;
PyTypeObject* body_type() noexcept;

// The scope `object` holds, or null when it is not of that type.
inline GraphScope* graph_scope_of(PyObject* object) noexcept {
    return Py_TYPE(object) == graph_type() ? &reinterpret_cast<GraphObject*>(object)->scope
                                           : nullptr;
}
inline BodyScope* body_scope_of(PyObject* object) noexcept {
    return Py_TYPE(object) == body_type() ? &reinterpret_cast<BodyObject*>(object)->scope : nullptr;
}

// A new Graph holding `graph`, or a new RepeatBody for `body`.
py::object new_graph(zel_codegen::graph::ComputeGraph graph);
py::object new_body(zel_codegen::graph::RepeatBody& body);

// Makes the two types in `module`, each with its builder methods; the caller adds the rest.
py::handle make_graph_type(py::module_& module);
py::handle make_body_type(py::module_& module);

}  // namespace zel_python

namespace pybind11::detail {

template <class Scope, Scope* (*scope_of)(PyObject*) noexcept>
struct object_scope_caster {
    Scope* scope = nullptr;

    bool load(handle source, bool) {
        scope = scope_of(source.ptr());
        return scope != nullptr;
    }

    template <class T>
    using cast_op_type = T;
    operator Scope&() { return *scope; }
    operator const Scope&() { return *scope; }
    operator Scope*() { return scope; }
};

template <>
struct type_caster<zel_python::GraphScope>
    : object_scope_caster<zel_python::GraphScope, &zel_python::graph_scope_of> {
    static constexpr auto name = const_name("zel_codegen.Graph");
};
template <>
struct type_caster<zel_python::BodyScope>
    : object_scope_caster<zel_python::BodyScope, &zel_python::body_scope_of> {
    static constexpr auto name = const_name("zel_codegen.RepeatBody");
};

}  // namespace pybind11::detail
