#include "bindings.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conversions.hpp"
#include "errors.hpp"
#include "operations.hpp"
#include "records.hpp"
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

constexpr const char* input_doc = R"(Adds a named input of the given shape and returns its ValueId.

Any shape is accepted (rank 0 and extents of 0 too); names may repeat and are kept as they are.
Raises EmptyName for an empty name, ValueError for an extent outside [0, 4294967295].)";

}  // namespace

std::vector<ValueId> yields_from(const py::handle& returned) {
    if (py::isinstance<ValueId>(returned)) {
        return {returned.cast<ValueId>()};
    }
    if (py::isinstance<py::sequence>(returned) && !py::isinstance<py::str>(returned)) {
        std::vector<ValueId> yields;
        for (const py::handle item : returned) {
            if (!py::isinstance<ValueId>(item)) {
                break;
            }
            yields.push_back(item.cast<ValueId>());
        }
        if (yields.size() == py::len(returned)) {
            return yields;
        }
    }
    throw py::type_error("a repeat body's function returns the values the iteration yields: a "
                         "ValueId or a sequence of them, not " +
                         py::repr(returned).cast<std::string>());
}

py::object new_graph(graph::ComputeGraph graph) {
    return py::cast(std::make_unique<GraphScope>(std::move(graph)));
}

void bind_graph(py::module_& module) {
    py::class_<GraphScope> graph_class(module, "Graph", R"(A tensor computation whose shapes are checked as it is built.

A graph holds named inputs of fixed shapes (host inputs and parameters) and operations over values
already in it. Every operation's result shape is inferred and checked the moment it is appended: a
request the rules refuse raises a GraphError subclass and changes nothing, not even the numbers the
next request receives. len(graph) is the number of operations.)");
    graph_class.def(py::init<>(), "An empty graph.")
        .def(
            "host_input",
            [](GraphScope& scope, const py::str& name, const py::handle& shape) {
                graph::TensorShape extents = shape_from(shape);
                return unwrap(scope.writable().host_input(name_bytes(name), std::move(extents)));
            },
            "name"_a, "shape"_a, input_doc)
        .def(
            "parameter",
            [](GraphScope& scope, const py::str& name, const py::handle& shape) {
                graph::TensorShape extents = shape_from(shape);
                return unwrap(scope.writable().parameter(name_bytes(name), std::move(extents)));
            },
            "name"_a, "shape"_a, input_doc)
        .def(
            "mark_output",
            [](GraphScope& scope, ValueId value) { unwrap(scope.writable().mark_output(value)); },
            "value"_a,
            R"(Marks a value as an output of the graph.

Marking it again changes nothing: each output is listed once, where it was first marked. Raises
UnknownValue for a value the graph does not have.)")
        .def(
            "value_sequence",
            [](GraphScope& scope, const py::str& name, std::vector<ValueId> values) {
                return unwrap(scope.writable().value_sequence(name_bytes(name), std::move(values)));
            },
            "name"_a, "values"_a,
            R"(Makes a named sequence of values of the graph, for repeats to take one member per iteration.

Every member must have the shape of the first; members may repeat and the sequence may be empty.
Raises EmptyName, UnknownValue for the first unknown member, or SequenceShape with the position of
the first member of another shape. Returns its ValueSequenceId.)")
        .def(
            "value_shape",
            [](const GraphScope& scope, ValueId value) {
                return shape_or_none(scope.graph().value_shape(value));
            },
            "value"_a, "The shape of a value as a tuple of extents, or None when the graph has no such value.")
        .def_property_readonly(
            "inputs",
            [](const py::object& self) { return GraphList(self, GraphList::Of::inputs); },
            "The inputs in the order they were added: a read-only sequence of GraphInput.")
        .def_property_readonly(
            "operations",
            [](const py::object& self) { return GraphList(self, GraphList::Of::operations); },
            "The operations in append order, which is a dependency order: a read-only sequence of\n"
            "Operation, the one at position i having OperationId i.")
        .def_property_readonly(
            "outputs",
            [](const py::object& self) { return GraphList(self, GraphList::Of::outputs); },
            "The values marked as outputs, in the order they were first marked: a read-only\n"
            "sequence of ValueId.")
        .def_property_readonly(
            "sequences",
            [](const py::object& self) { return GraphList(self, GraphList::Of::sequences); },
            "The value sequences: a read-only sequence of ValueSequence, the one at position i\n"
            "having ValueSequenceId i.")
        .def("__len__", [](const GraphScope& scope) { return scope.graph().operations().size(); })
        .def("__repr__",
             [](const GraphScope& scope) {
                 const graph::ComputeGraph& graph = scope.graph();
                 if (graph.inputs().size() + graph.operations().size() <= repr_text_limit) {
                     return graph::to_text(graph);
                 }
                 return "<zel_codegen.Graph: " + std::to_string(graph.inputs().size()) +
                        " inputs, " + std::to_string(graph.operations().size()) +
                        " operations, " + std::to_string(graph.outputs().size()) + " outputs>";
             })
        .def(
            "__copy__", [](const GraphScope& scope) { return new_graph(scope.graph()); },
            "A deep and independent copy.")
        .def(
            "__deepcopy__",
            [](const GraphScope& scope, const py::dict&) { return new_graph(scope.graph()); },
            "memo"_a, "A deep and independent copy.")
        .def(py::pickle(
            [](const GraphScope& scope) { return py::make_tuple(graph::to_text(scope.graph())); },
            [](const py::tuple& state) {
                const std::string text = state[0].cast<std::string>();
                auto parsed = graph::parse_graph(text);
                if (!parsed) {
                    throw FileFailure{std::move(parsed).error(), {}};
                }
                return std::make_unique<GraphScope>(std::move(*parsed));
            }));
    bind_operations(graph_class);

    py::class_<BodyScope> body_class(module, "RepeatBody", R"(The scope in which a repeat's body is built.

Handed to the function given to repeat(), for the duration of that call. It offers the operations a
Graph offers, over values of its own, numbered from 0 independently of the graph: first its
arguments, one per carried value, one per invariant value and one per iterated sequence, each of
the shape of what it stands for. Values of the enclosing scope are not values of the body; they
reach it only through the arguments. Once the call has returned, the object refuses every use.)");
    body_class
        .def_property_readonly(
            "carried",
            [](const BodyScope& scope) { return values_tuple(scope.readable().carried()); },
            "The arguments that stand for the carried values: the previous iteration's yields, or the\n"
            "repeat's carried values in the first.")
        .def_property_readonly(
            "invariant",
            [](const BodyScope& scope) { return values_tuple(scope.readable().invariant()); },
            "The arguments that stand for the invariant values.")
        .def_property_readonly(
            "iterated",
            [](const BodyScope& scope) { return values_tuple(scope.readable().iterated()); },
            "The arguments that stand for each iterated sequence's member of the current iteration.")
        .def_property_readonly(
            "depth", [](const BodyScope& scope) { return scope.readable().depth(); },
            "How many bodies, this one included, enclose the operations appended here (at most 64).")
        .def(
            "value_shape",
            [](const BodyScope& scope, ValueId value) {
                return shape_or_none(scope.readable().value_shape(value));
            },
            "value"_a, "The shape of a value of the body as a tuple, or None when the body has no such value.");
    bind_operations(body_class);
}

}  // namespace zel_python
