/*
 * Copies a graph's C++ data into small read-only Python records: GraphInput, Operation, Region and
 * ValueSequence. Each copy holds Python tuples, dicts and identifier objects, so later changes to
 * the graph do not alter it. operation_record and region_record call each other, so a repeat's
 * body becomes a Region whose operations may hold further Regions, as deep as the nesting goes.
 * GraphList is the live side: it keeps the graph's Python object and fetches the C++ graph again
 * on every call, so its length and items follow the graph as it is when read. bind_records
 * registers the enums, the record classes and GraphList on the module.
 */
#include "records.hpp"

#include <cstdint>
#include <string>

#include "conversions.hpp"
#include "identifiers.hpp"
#include "scope_objects.hpp"
#include "zel_codegen/graph/ids.hpp"
#include "zel_codegen/graph/kind_view.hpp"
#include "zel_codegen/graph/operation_kind.hpp"

namespace zel_python {

namespace graph = zel_codegen::graph;
using namespace pybind11::literals;

namespace {

// name and shape are stored already converted to Python, so reading a field never touches the
// graph.
struct InputRecord {
    py::str name;
    graph::GraphInputKind kind;
    graph::ValueId value;
    py::tuple shape;
};

// kind is the operation's kind, taken from KindView. inputs and results are tuples of ValueId
// objects, and options is the dict that options_of returns.
struct OperationRecord {
    graph::OperationId id;
    graph::OperationKind kind;
    py::tuple inputs;
    py::tuple results;
    py::dict options;
    // A Region for a repeat, else None.
    py::object body;
};

// value_shapes maps each ValueId object of the body to its shape tuple.
struct RegionRecord {
    py::tuple arguments;
    py::tuple operations;
    py::tuple yields;
    py::dict value_shapes;
};

struct SequenceRecord {
    graph::ValueSequenceId id;
    py::str name;
    py::tuple values;
};

// The tuple is sized by std::size(range) and then filled in iteration order. Each element is cast
// to its identifier type through the casters in identifiers.hpp.
template <class Range>
py::tuple identifiers(const Range& range) {
    py::tuple tuple(std::size(range));
    std::size_t index = 0;
    for (const auto& identifier : range) {
        tuple[index++] = py::cast(identifier);
    }
    return tuple;
}

// This recurses through operation_record. A repeat inside this body yields an Operation whose body
// is a further Region.
py::object region_record(const graph::Region& region) {
    py::tuple operations(region.operations.size());
    for (std::size_t index = 0; index < region.operations.size(); ++index) {
        operations[index] = operation_record(region.operations[index]);
    }
    py::dict shapes;
    for (const auto& [value, shape] : region.value_shapes) {
        shapes[py::cast(value)] = shape_tuple(shape);
    }
    return py::cast(RegionRecord{identifiers(region.arguments), std::move(operations),
                                 identifiers(region.yields), std::move(shapes)});
}

// The options as the text form names them; a repeat's body is kept apart, in Operation.body.
py::dict options_of(const graph::KindView& kind) {
    // The first KindView accessor that returns non-null decides which keys are written. Gelu and
    // Relu match none of them, so their dict stays empty.
    py::dict options;
    if (const graph::GemmOptions* gemm = kind.gemm()) {
        options["transpose_left"] = gemm->transpose_left;
        options["transpose_right"] = gemm->transpose_right;
    } else if (kind.add() != nullptr) {
        options["broadcasting"] = "numpy";
    } else if (const graph::ViewOptions* view = kind.view()) {
        options["shape"] = shape_tuple(view->shape);
    } else if (const graph::AttentionOptions* attention = kind.flash_attention()) {
        options["causal"] = attention->causal;
        // as_value() is empty for the default scale, which is written as None. A set scale is
        // written as a Python float.
        const auto scale = attention->scale.as_value();
        options["scale"] = scale ? py::object(py::float_(*scale)) : py::object(py::none());
    } else if (const graph::TransposeOptions* transpose = kind.transpose()) {
        py::tuple permutation(transpose->permutation.size());
        for (std::size_t axis = 0; axis < transpose->permutation.size(); ++axis) {
            permutation[axis] = py::int_(transpose->permutation[axis]);
        }
        options["permutation"] = std::move(permutation);
    } else if (const graph::LayerNormOptions* layer_norm = kind.layer_norm()) {
        options["axis"] = layer_norm->axis;
        options["epsilon"] = layer_norm->epsilon;
    } else if (const graph::Repeat* repeat = kind.repeat()) {
        // carried and invariant are counts of operands, while iterated is a tuple of
        // ValueSequenceId objects.
        options["count"] = repeat->count;
        options["carried"] = repeat->carried_inputs;
        options["invariant"] = repeat->invariant_inputs;
        options["iterated"] = identifiers(repeat->iterated_inputs);
    }
    return options;
}

// The text of a record: Name(field=repr, ...).
std::string record_repr(const char* type, std::initializer_list<std::pair<const char*, py::handle>> fields) {
    // Fields are joined with ", " after the first one. For example, ValueSequence with id and name
    // gives ValueSequence(id=ValueSequenceId(0), name='a'). Each value is rendered through
    // Python's repr.
    std::string text = std::string(type) + "(";
    const char* separator = "";
    for (const auto& [name, value] : fields) {
        text += separator;
        text += name;
        text += "=";
        text += py::repr(value).cast<std::string>();
        separator = ", ";
    }
    return text + ")";
}

}  // namespace

py::object input_record(const graph::GraphInput& input) {
    return py::cast(
        InputRecord{name_text(input.name), input.kind, input.value, shape_tuple(input.shape)});
}

py::object operation_record(const graph::Operation& operation) {
    const graph::KindView kind(operation);
    // Only a repeat carries a body, so every other kind gets None.
    const graph::Repeat* repeat = kind.repeat();
    return py::cast(OperationRecord{operation.id, kind.kind(), identifiers(operation.inputs),
                                    identifiers(operation.results), options_of(kind),
                                    repeat != nullptr ? region_record(repeat->body) : py::none()});
}

py::object sequence_record(const graph::ValueSequence& sequence) {
    return py::cast(SequenceRecord{sequence.id, name_text(sequence.name), identifiers(sequence.values)});
}

// graph_ is the graph's Python object. The C++ graph is looked up again on each call rather than
// stored, which is what keeps GraphList reads live.
const graph::ComputeGraph& GraphList::graph() const {
    return graph_scope_of(graph_.ptr())->graph();
}

std::size_t GraphList::size() const {
    // The switch covers each Of value. The trailing return is reached only for a value outside the
    // enum.
    switch (of_) {
        case Of::inputs: return graph().inputs().size();
        case Of::operations: return graph().operations().size();
        case Of::outputs: return graph().outputs().size();
        case Of::sequences: return graph().sequences().size();
    }
    return 0;
}

// This performs no bounds check, so the __getitem__ overloads check index against size() before
// calling it.
py::object GraphList::item(std::size_t index) const {
    switch (of_) {
        case Of::inputs: return input_record(graph().inputs()[index]);
        case Of::operations: return operation_record(graph().operations()[index]);
        case Of::outputs: return py::cast(graph().outputs()[index]);
        case Of::sequences: return sequence_record(graph().sequences()[index]);
    }
    return py::none();
}

// This supplies the word used in the IndexError message and in the repr.
const char* GraphList::name() const {
    switch (of_) {
        case Of::inputs: return "inputs";
        case Of::operations: return "operations";
        case Of::outputs: return "outputs";
        case Of::sequences: return "sequences";
    }
    return "";
}

void bind_records(py::module_& module) {
    py::enum_<graph::GraphInputKind>(module, "GraphInputKind", "What a graph input stands for.")
        .value("Host", graph::GraphInputKind::Host, "Data the host supplies when the graph runs.")
        .value("Parameter", graph::GraphInputKind::Parameter, "A parameter (a weight).");
    py::enum_<graph::OperationKind> kinds(module, "OperationKind", "What an operation computes.");
    // Each entry of graph::operation_kinds becomes one OperationKind member, named by its traits
    // name.
    for (const graph::KindTraits& traits : graph::operation_kinds) {
        kinds.value(std::string(traits.name).c_str(), traits.kind);
    }

    py::class_<InputRecord>(module, "GraphInput",
                            "A named input of a graph and the value that stands for it.")
        .def_readonly("name", &InputRecord::name, "The name; never empty, not necessarily unique.")
        .def_readonly("kind", &InputRecord::kind, "GraphInputKind.Host or GraphInputKind.Parameter.")
        .def_readonly("value", &InputRecord::value, "The ValueId that stands for the input.")
        .def_readonly("shape", &InputRecord::shape, "The shape, a tuple of extents.")
        .def("__repr__", [](const InputRecord& input) {
            // The enum and the ValueId are cast to Python here, because the record stores them as
            // C++ values.
            return record_repr("GraphInput", {{"name", input.name},
                                              {"kind", py::cast(input.kind)},
                                              {"value", py::cast(input.value)},
                                              {"shape", input.shape}});
        });
    py::class_<OperationRecord>(
        module, "Operation",
        "An operation as the graph holds it, read for code generators: a copy, valid however the\n"
        "graph changes afterwards.")
        .def_readonly("id", &OperationRecord::id, "Its OperationId: its position in append order.")
        .def_readonly("kind", &OperationRecord::kind, "What it computes, an OperationKind.")
        .def_readonly("inputs", &OperationRecord::inputs, "Its operands, a tuple of ValueIds.")
        .def_readonly("results", &OperationRecord::results,
                      "The values it produces, a tuple of ValueIds (one for every kind but Repeat).")
        .def_readonly("options", &OperationRecord::options,
                      "Its options by name, as the text form writes them: transpose_left and\n"
                      "transpose_right (Gemm), shape (View), causal and scale (FlashAttention; a\n"
                      "scale of None is 1 / sqrt(width)), broadcasting (Add), permutation\n"
                      "(Transpose), axis and epsilon (LayerNorm), count, carried, invariant and\n"
                      "iterated (Repeat: the numbers of carried and invariant operands, the iterated\n"
                      "ValueSequenceIds). Empty for Gelu and Relu.")
        .def_readonly("body", &OperationRecord::body, "A repeat's body, a Region; None for other kinds.")
        .def("__repr__", [](const OperationRecord& operation) {
            // body is left out of the repr, so nested Regions do not expand it.
            return record_repr("Operation", {{"id", py::cast(operation.id)},
                                             {"kind", py::cast(operation.kind)},
                                             {"inputs", operation.inputs},
                                             {"results", operation.results},
                                             {"options", operation.options}});
        });
    py::class_<RegionRecord>(
        module, "Region",
        "A repeat's body: its own values and operations, numbered from 0 independently of the graph.")
        .def_readonly("arguments", &RegionRecord::arguments,
                      "The body's arguments: one per carried value, one per invariant value, one per\n"
                      "iterated sequence.")
        .def_readonly("operations", &RegionRecord::operations, "Its operations, a tuple of Operation.")
        .def_readonly("yields", &RegionRecord::yields,
                      "What an iteration hands on, one value per carried value.")
        .def_readonly("value_shapes", &RegionRecord::value_shapes,
                      "The shape of each of its values, by ValueId.")
        .def("__repr__", [](const RegionRecord& region) {
            // value_shapes is left out of the repr.
            return record_repr("Region", {{"arguments", region.arguments},
                                          {"operations", region.operations},
                                          {"yields", region.yields}});
        });
    py::class_<SequenceRecord>(module, "ValueSequence", "A named sequence of values of a graph.")
        .def_readonly("id", &SequenceRecord::id, "Its ValueSequenceId.")
        .def_readonly("name", &SequenceRecord::name, "Its name.")
        .def_readonly("values", &SequenceRecord::values, "Its members, a tuple of ValueIds.")
        .def("__repr__", [](const SequenceRecord& sequence) {
            return record_repr("ValueSequence", {{"id", py::cast(sequence.id)},
                                                 {"name", sequence.name},
                                                 {"values", sequence.values}});
        });

    py::class_<GraphList>(
        module, "GraphList",
        "One of a graph's lists (inputs, operations, outputs or sequences), read live and read-only:\n"
        "its length and items are the graph's as they are when read. Items are copies.")
        .def("__len__", &GraphList::size)
        .def("__getitem__",
             [](const GraphList& list, std::ptrdiff_t index) {
                 // A negative index counts from the end. With 3 items, -1 becomes 2, while -4
                 // becomes -1 and raises "operations index out of range" for the operations list.
                 const auto size = static_cast<std::ptrdiff_t>(list.size());
                 if (index < 0) {
                     index += size;
                 }
                 if (index < 0 || index >= size) {
                     throw py::index_error(std::string(list.name()) + " index out of range");
                 }
                 return list.item(static_cast<std::size_t>(index));
             })
        .def("__getitem__",
             [](const GraphList& list, const py::slice& slice) {
                 py::ssize_t start = 0, stop = 0, step = 0, length = 0;
                 // slice.compute clips the slice to the current length. For 5 items and [::-2], it
                 // gives start 4, step -2 and length 3, so the loop reads items 4, 2 and 0.
                 if (!slice.compute(static_cast<py::ssize_t>(list.size()), &start, &stop, &step,
                                    &length)) {
                     throw py::error_already_set();
                 }
                 // A slice returns a tuple of copies taken at the moment of reading, not another
                 // GraphList.
                 py::tuple items(length);
                 for (py::ssize_t index = 0; index < length; ++index) {
                     items[index] = list.item(static_cast<std::size_t>(start));
                     start += step;
                 }
                 return items;
             })
        .def("__repr__", [](const GraphList& list) {
            // For example, a graph with two inputs gives <zel_codegen.GraphList: 2 inputs>.
            return "<zel_codegen.GraphList: " + std::to_string(list.size()) + " " + list.name() +
                   ">";
        });
}

}  // namespace zel_python
