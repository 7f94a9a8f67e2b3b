/*
 * Adds the methods and properties of the Python Graph and Body types, created by make_graph_type
 * and make_body_type, by setting attributes on the type objects. Graph methods reach the graph
 * through GraphScope: graph() for reads, and writable() for changes whose GraphError unwrap turns
 * into exceptions. Body members read through BodyScope::readable(). Graph's list properties return
 * GraphList objects built from the Graph object. Pickling goes through the text form: __reduce__
 * stores to_text, and __setstate__ parses it back and replaces the empty graph that unpickling
 * first constructs.
 */
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "bindings.hpp"
#include "conversions.hpp"
#include "errors.hpp"
#include "identifiers.hpp"
#include "records.hpp"
#include "repeat_method.hpp"
#include "scope_objects.hpp"
#include "scopes.hpp"
#include "zel_codegen/graph/graph_parse.hpp"
#include "zel_codegen/graph/graph_text.hpp"

namespace zel_python {

namespace graph = zel_codegen::graph;
using graph::ValueId;
using namespace pybind11::literals;

namespace {

// Graphs of at most this many inputs and operations show their text form as their repr.
constexpr std::size_t repr_text_limit = 32;

// None stands for a value the graph does not have.
py::object shape_or_none(graph::OptionalShapeRef shape) {
    return shape ? py::object(shape_tuple(*shape)) : py::object(py::none());
}

py::tuple values_tuple(std::span<const ValueId> values) {
    py::tuple tuple(values.size());
    for (std::size_t index = 0; index < values.size(); ++index) {
        tuple[index] = py::cast(values[index]);
    }
    return tuple;
}

// Sets `function` on the type `type` as the method `name`.
template <class Function, class... Extra>
void method(py::handle type, const char* name, Function&& function, const Extra&... extra) {
    // py::sibling chains any existing attribute of that name as an overload, and is_method makes
    // the first parameter the bound instance.
    py::setattr(type, name,
                py::cpp_function(std::forward<Function>(function), py::name(name),
                                 py::is_method(type), py::sibling(py::getattr(type, name, py::none())),
                                 extra...));
}

// Sets a read-only property `name` on the type `type`.
template <class Getter>
void property(py::handle type, const char* name, Getter&& getter, const char* doc) {
    // builtins.property is given only a getter, with no setter or deleter, so assigning to the
    // attribute raises AttributeError.
    const py::object builtin_property = py::module_::import("builtins").attr("property");
    py::setattr(type, name,
                builtin_property(py::cpp_function(std::forward<Getter>(getter), py::is_method(type)),
                                 py::none(), py::none(), doc));
}

template <class Scope>
void repeat_method(py::handle type) {
    // One definition serves both Graph and Body through the scope type. invariant and iterated are
    // keyword-only and default to empty tuples.
    method(type, "repeat", &append_repeat<Scope>, "count"_a, "carried"_a, "body"_a, py::kw_only(),
           "invariant"_a = py::tuple(), "iterated"_a = py::tuple(), repeat_doc);
}

// A raw CPython method, so no C++ exception may leave it. Every failure goes through
// set_python_error, and nullptr tells Python an error is pending. The graph is replaced only after
// a successful parse, so a bad text leaves it as it was.
PyObject* graph_set_state(PyObject* self, PyObject* text) {
    try {
        if (!PyUnicode_Check(text)) {
            throw py::type_error("a Graph's pickled state is its text form, a str");
        }
        auto parsed = graph::parse_graph(py::reinterpret_borrow<py::str>(text).cast<std::string>());
        if (!parsed) {
            throw FileFailure{std::move(parsed).error(), {}};
        }
        graph_scope_of(self)->writable() = std::move(*parsed);
        Py_RETURN_NONE;
    } catch (...) {
        set_python_error(std::current_exception());
        return nullptr;
    }
}

}  // namespace

// Turns a body function's return value into the yields. A single ValueId gives one yield. A
// sequence that is not a str gives its items, but the loop stops at the first item that is not a
// ValueId, so the size check fails and TypeError follows. For example, (v1, v2) gives two yields,
// (v1, 3) raises, and () gives none.
std::vector<ValueId> yields_from(const py::handle& returned) {
    if (const auto value = identifier_of<ValueId>(returned.ptr())) {
        return {*value};
    }
    if (py::isinstance<py::sequence>(returned) && !py::isinstance<py::str>(returned)) {
        std::vector<ValueId> yields;
        for (const py::handle item : returned) {
            const auto value = identifier_of<ValueId>(item.ptr());
            if (!value) {
                break;
            }
            yields.push_back(*value);
        }
        if (yields.size() == py::len(returned)) {
            return yields;
        }
    }
    throw py::type_error("a repeat body's function returns the values the iteration yields: a "
                         "ValueId or a sequence of them, not " +
                         py::repr(returned).cast<std::string>());
}

void bind_graph(py::module_& module) {
    const py::handle graph_class = make_graph_type(module);
    method(
        graph_class, "mark_output",
        [](GraphScope& scope, ValueId value) { unwrap(scope.writable().mark_output(value)); },
        "value"_a,
        R"(Marks a value as an output of the graph.

Marking it again changes nothing: each output is listed once, where it was first marked. Raises
UnknownValue for a value the graph does not have.)");
    method(
        graph_class, "value_sequence",
        [](GraphScope& scope, const py::str& name, std::vector<ValueId> values) {
            // The name goes to the graph as bytes, so names from non-UTF-8 files keep their exact
            // bytes.
            return unwrap(scope.writable().value_sequence(name_bytes(name), std::move(values)));
        },
        "name"_a, "values"_a,
        R"(Makes a named sequence of values of the graph, for repeats to take one member per iteration.

Every member must have the shape of the first; members may repeat and the sequence may be empty.
Raises EmptyName, UnknownValue for the first unknown member, or SequenceShape with the position of
the first member of another shape. Returns its ValueSequenceId.)");
    method(
        graph_class, "value_shape",
        [](const GraphScope& scope, ValueId value) {
            return shape_or_none(scope.graph().value_shape(value));
        },
        "value"_a,
        "The shape of a value as a tuple of extents, or None when the graph has no such value.");
    repeat_method<GraphScope>(graph_class);
    property(
        graph_class, "inputs",
        [](const py::object& self) { return GraphList(self, GraphList::Of::inputs); },
        "The inputs in the order they were added: a read-only sequence of GraphInput.");
    property(
        graph_class, "operations",
        [](const py::object& self) { return GraphList(self, GraphList::Of::operations); },
        "The operations in append order, which is a dependency order: a read-only sequence of\n"
        "Operation, the one at position i having OperationId i.");
    property(
        graph_class, "outputs",
        [](const py::object& self) { return GraphList(self, GraphList::Of::outputs); },
        "The values marked as outputs, in the order they were first marked: a read-only sequence\n"
        "of ValueId.");
    property(
        graph_class, "sequences",
        [](const py::object& self) { return GraphList(self, GraphList::Of::sequences); },
        "The value sequences: a read-only sequence of ValueSequence, the one at position i having\n"
        "ValueSequenceId i.");
    method(
        graph_class, "__len__",
        [](const GraphScope& scope) { return scope.graph().operations().size(); },
        "The number of operations.");
    method(
        graph_class, "__repr__",
        [](const GraphScope& scope) {
            const graph::ComputeGraph& graph = scope.graph();
            // Counts inputs and operations together. For example, 10 inputs and 22 operations (32)
            // show the text form, while 10 and 23 show the summary.
            if (graph.inputs().size() + graph.operations().size() <= repr_text_limit) {
                return graph::to_text(graph);
            }
            return "<zel_codegen.Graph: " + std::to_string(graph.inputs().size()) + " inputs, " +
                   std::to_string(graph.operations().size()) + " operations, " +
                   std::to_string(graph.outputs().size()) + " outputs>";
        },
        "The text form for a graph of at most 32 inputs and operations, else a summary.");
    // Both copies build a new Graph from the C++ graph. __deepcopy__ takes memo only to match the
    // protocol and does not use it.
    method(
        graph_class, "__copy__", [](const GraphScope& scope) { return new_graph(scope.graph()); },
        "A deep and independent copy.");
    method(
        graph_class, "__deepcopy__",
        [](const GraphScope& scope, const py::handle&) { return new_graph(scope.graph()); },
        "memo"_a, "A deep and independent copy.");
    method(
        graph_class, "__reduce__",
        [graph_class](const GraphScope& scope) {
            // Unpickling calls Graph() with no arguments, then __setstate__ with the text.
            return py::make_tuple(graph_class, py::tuple(), graph::to_text(scope.graph()));
        },
        "Pickles the graph as its text form.");
    // A raw method: pybind11 takes any function named __setstate__ for a constructor of its own
    // classes.
    static PyMethodDef set_state{"__setstate__", &graph_set_state, METH_O,
                                 "Takes the graph whose text form a pickle holds."};
    // PyDescr_NewMethod returns a new reference, which reinterpret_steal takes over without adding
    // another.
    py::setattr(graph_class, "__setstate__",
                py::reinterpret_steal<py::object>(PyDescr_NewMethod(
                    reinterpret_cast<PyTypeObject*>(graph_class.ptr()), &set_state)));

    const py::handle body_class = make_body_type(module);
    property(
        body_class, "carried",
        [](const BodyScope& scope) { return values_tuple(scope.readable().carried()); },
        "The arguments that stand for the carried values: the previous iteration's yields, or the\n"
        "repeat's carried values in the first.");
    property(
        body_class, "invariant",
        [](const BodyScope& scope) { return values_tuple(scope.readable().invariant()); },
        "The arguments that stand for the invariant values.");
    property(
        body_class, "iterated",
        [](const BodyScope& scope) { return values_tuple(scope.readable().iterated()); },
        "The arguments that stand for each iterated sequence's member of the current iteration.");
    // The depth counts the enclosing bodies, this one included; the docstring gives 64 as the
    // most.
    property(
        body_class, "depth", [](const BodyScope& scope) { return scope.readable().depth(); },
        "How many bodies, this one included, enclose the operations appended here (at most 64).");
    method(
        body_class, "value_shape",
        [](const BodyScope& scope, ValueId value) {
            return shape_or_none(scope.readable().value_shape(value));
        },
        "value"_a,
        "The shape of a value of the body as a tuple, or None when the body has no such value.");
    // Gives Body the same repeat method as Graph, so a body can append repeats nested in it.
    repeat_method<BodyScope>(body_class);
}

}  // namespace zel_python
