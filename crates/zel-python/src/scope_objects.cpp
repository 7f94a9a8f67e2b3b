/*
 * Makes the Graph and RepeatBody CPython types from static PyType_Spec tables and creates their
 * objects. Each object's GraphScope or BodyScope is built in place with placement new right after
 * tp_alloc, and destroyed by hand in dealloc before tp_free. make_graph_type and make_body_type
 * have to run before graph_type(), body_type(), new_graph or new_body are of use, since those read
 * two file-level type pointers that stay null until then. Python can call Graph() with no
 * arguments, but a RepeatBody comes only from new_body.
 */
#include "scope_objects.hpp"

#include <new>
#include <utility>

#include "builder_methods.hpp"
#include "errors.hpp"

namespace zel_python {

namespace graph = zel_codegen::graph;

namespace {

// Set by make_graph_type and make_body_type; while null, graph_scope_of and body_scope_of match no
// object.
PyTypeObject* graph_type_object = nullptr;
PyTypeObject* body_type_object = nullptr;

PyObject* graph_new(PyTypeObject* type, PyObject* args, PyObject* keywords) {
    // Any positional or keyword argument is refused; keywords is null when none were passed, so it
    // is tested before its size is read.
    if (PyTuple_GET_SIZE(args) != 0 || (keywords != nullptr && PyDict_GET_SIZE(keywords) != 0)) {
        PyErr_SetString(PyExc_TypeError, "Graph() takes no arguments");
        return nullptr;
    }
    PyObject* object = type->tp_alloc(type, 0);
    if (object != nullptr) {
        // tp_alloc runs no C++ constructor, so the scope is constructed over the allocated memory
        // here; a failed allocation returns null with Python's error already set.
        new (&reinterpret_cast<GraphObject*>(object)->scope) GraphScope();
    }
    return object;
}

// Always fails, so Python code cannot create a RepeatBody; new_body calls tp_alloc directly and
// never goes through this.
PyObject* body_new(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError,
                    "a RepeatBody cannot be made from Python: repeat() hands one to the function "
                    "that builds the body");
    return nullptr;
}

template <class Object, class Scope>
void dealloc(PyObject* self) {
    reinterpret_cast<Object*>(self)->scope.~Scope();
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    // An instance of a heap type holds a reference to its type, which is dropped only after the
    // memory is freed.
    Py_DECREF(type);
}

PyTypeObject* make_type(py::module_& module, PyType_Spec& spec, const char* name) {
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    module.add_object(name, type);
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

PyTypeObject* graph_type() noexcept {
    return graph_type_object;
}

PyTypeObject* body_type() noexcept {
    return body_type_object;
}

py::object new_graph(graph::ComputeGraph graph) {
    PyObject* object = graph_type_object->tp_alloc(graph_type_object, 0);
    if (object == nullptr) {
        throw py::error_already_set();
    }
    new (&reinterpret_cast<GraphObject*>(object)->scope) GraphScope(std::move(graph));
    return py::reinterpret_steal<py::object>(object);
}

py::object new_body(graph::RepeatBody& body) {
    PyObject* object = body_type_object->tp_alloc(body_type_object, 0);
    if (object == nullptr) {
        throw py::error_already_set();
    }
    // The scope only points at `body`, so finish() has to be called before `body` ends;
    // append_repeat does so both on success and on exception.
    new (&reinterpret_cast<BodyObject*>(object)->scope) BodyScope(body);
    return py::reinterpret_steal<py::object>(object);
}

py::handle make_graph_type(py::module_& module) {
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&graph_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<GraphObject, GraphScope>)},
        {Py_tp_methods, graph_builder_methods()},
        {Py_tp_doc, const_cast<char*>(R"(Graph()
--

A tensor computation whose shapes are checked as it is built.

A graph holds named inputs of fixed shapes (host inputs and parameters) and operations over values
already in it. Every operation's result shape is inferred and checked the moment it is appended: a
request the rules refuse raises a GraphError subclass and changes nothing, not even the numbers the
next request receives. len(graph) is the number of operations; copies are deep, and a graph pickles
as its text form.)")},
        {0, nullptr},
    };
    // The basic size leaves room for the scope after the object header. Without
    // Py_TPFLAGS_BASETYPE no Python subclass can exist, so graph_scope_of's exact type comparison
    // sees every Graph.
    static PyType_Spec spec = {"zel_codegen.Graph", static_cast<int>(sizeof(GraphObject)), 0,
                               Py_TPFLAGS_DEFAULT, slots};
    graph_type_object = make_type(module, spec, "Graph");
    return reinterpret_cast<PyObject*>(graph_type_object);
}

py::handle make_body_type(py::module_& module) {
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&body_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<BodyObject, BodyScope>)},
        {Py_tp_methods, body_builder_methods()},
        {Py_tp_doc, const_cast<char*>(R"(The scope in which a repeat's body is built.

Handed to the function given to repeat(), for the duration of that call. It offers the operations a
Graph offers, over values of its own, numbered from 0 independently of the graph: first its
arguments, one per carried value, one per invariant value and one per iterated sequence, each of
the shape of what it stands for. Values of the enclosing scope are not values of the body; they
reach it only through the arguments. Once the call has returned, the object refuses every use.)")},
        {0, nullptr},
    };
    static PyType_Spec spec = {"zel_codegen.RepeatBody", static_cast<int>(sizeof(BodyObject)), 0,
                               Py_TPFLAGS_DEFAULT, slots};
    body_type_object = make_type(module, spec, "RepeatBody");
    return reinterpret_cast<PyObject*>(body_type_object);
}

}  // namespace zel_python
