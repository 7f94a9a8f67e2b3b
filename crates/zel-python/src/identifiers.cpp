/*
 * Gives ValueId, OperationId and ValueSequenceId each a CPython heap type of its own, built from a
 * static spec by one template instantiated three times. bind_identifiers must run first: it
 * creates the types and records them in type_of_identifier, which new_identifier and
 * identifier_type read, and both see null before then. Instances hold only the C++ identifier,
 * refuse construction from Python, and hash, compare and print through the identifier's number.
 * Identifiers of different kinds never compare as equal, because each comparison requires both
 * operands to have the same type.
 */
#include "identifiers.hpp"

#include <new>

namespace zel_python {

namespace graph = zel_codegen::graph;

namespace {

// Null until make_type<Id> runs; it is one pointer per identifier kind, so the three types never
// share it.
template <class Id>
PyTypeObject* type_of_identifier = nullptr;

// The Python-facing text of each type. The dotted qualified name becomes the type's __name__ and
// __module__ (zel_codegen).
template <class Id>
struct IdentifierText;
template <>
struct IdentifierText<graph::ValueId> {
    static constexpr const char* name = "ValueId";
    static constexpr const char* qualified = "zel_codegen.ValueId";
    static constexpr const char* doc =
        "A value (a tensor) of a graph or of a repeat body: an input or an operation's result.\n\n"
        "Handed out by the builder operations and handed back to them; it cannot be made from a\n"
        "number. Identifiers compare and order by number and can be dict keys.";
};
template <>
struct IdentifierText<graph::OperationId> {
    static constexpr const char* name = "OperationId";
    static constexpr const char* qualified = "zel_codegen.OperationId";
    static constexpr const char* doc =
        "An operation of a graph or of a repeat body: its position in append order.";
};
template <>
struct IdentifierText<graph::ValueSequenceId> {
    static constexpr const char* name = "ValueSequenceId";
    static constexpr const char* qualified = "zel_codegen.ValueSequenceId";
    static constexpr const char* doc =
        "A named sequence of values of a graph, made by Graph.value_sequence for repeats to\n"
        "iterate.";
};

// Reinterprets the object as IdentifierObject<Id>. Only valid for objects of that type, or for
// storage that tp_alloc has just allocated for it.
template <class Id>
Id& held(PyObject* object) {
    return reinterpret_cast<IdentifierObject<Id>*>(object)->id;
}

template <class Id>
PyObject* refuse_new(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError,
                 "%s cannot be made from Python: a graph hands identifiers out",
                 IdentifierText<Id>::name);
    return nullptr;
}

// An instance of a heap type owns a reference to its type, so that reference is dropped only after
// the memory is freed through the type.
template <class Id>
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

template <class Id>
PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("%s(%u)", IdentifierText<Id>::name,
                                static_cast<unsigned>(held<Id>(self).number()));
}

// Equal numbers give equal hashes, which matches compare, so identifiers work as dict keys.
template <class Id>
Py_hash_t hash(PyObject* self) {
    return static_cast<Py_hash_t>(held<Id>(self).number());
}

// With a mixed pair, such as ValueId(2) == OperationId(2), this returns NotImplemented: == then
// yields False and < raises TypeError. ValueId(2) < ValueId(5) is True.
template <class Id>
PyObject* compare(PyObject* left, PyObject* right, int operation) {
    if (Py_TYPE(left) != type_of_identifier<Id> || Py_TYPE(right) != type_of_identifier<Id>) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const auto left_number = held<Id>(left).number();
    const auto right_number = held<Id>(right).number();
    Py_RETURN_RICHCOMPARE(left_number, right_number, operation);
}

template <class Id>
PyObject* number(PyObject* self, void*) {
    return PyLong_FromUnsignedLong(held<Id>(self).number());
}

template <class Id>
void make_type(py::module_& module) {
    // The arrays are static so they outlive PyType_FromSpec, because the type keeps pointing at
    // the getset table.
    static PyGetSetDef getset[] = {
        {"number", &number<Id>, nullptr, "The identifier's number, from 0.", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&refuse_new<Id>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<Id>)},
        {Py_tp_repr, reinterpret_cast<void*>(&repr<Id>)},
        {Py_tp_hash, reinterpret_cast<void*>(&hash<Id>)},
        {Py_tp_richcompare, reinterpret_cast<void*>(&compare<Id>)},
        {Py_tp_getset, getset},
        {Py_tp_doc, const_cast<char*>(IdentifierText<Id>::doc)},
        {0, nullptr},
    };
    // Item size is 0 and there is no Py_TPFLAGS_BASETYPE, so the type has no subclasses. That is
    // why the exact Py_TYPE checks in compare and identifier_of are enough.
    static PyType_Spec spec = {IdentifierText<Id>::qualified,
                               static_cast<int>(sizeof(IdentifierObject<Id>)), 0,
                               Py_TPFLAGS_DEFAULT, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    type_of_identifier<Id> = reinterpret_cast<PyTypeObject*>(type);
    module.add_object(IdentifierText<Id>::name, type);
}

}  // namespace

template <class Id>
PyTypeObject* identifier_type() noexcept {
    return type_of_identifier<Id>;
}

// Requires bind_identifiers to have run. On failure, the null from tp_alloc is passed on with the
// error already set. On success, the Id is constructed in the allocated slot.
template <class Id>
PyObject* new_identifier(Id id) noexcept {
    PyTypeObject* type = type_of_identifier<Id>;
    PyObject* object = type->tp_alloc(type, 0);
    if (object != nullptr) {
        new (&held<Id>(object)) Id(id);
    }
    return object;
}

// Explicit instantiations, so that other translation units can link against these templates, which
// are declared in the header.
template PyTypeObject* identifier_type<graph::ValueId>() noexcept;
template PyTypeObject* identifier_type<graph::OperationId>() noexcept;
template PyTypeObject* identifier_type<graph::ValueSequenceId>() noexcept;
template PyObject* new_identifier(graph::ValueId) noexcept;
template PyObject* new_identifier(graph::OperationId) noexcept;
template PyObject* new_identifier(graph::ValueSequenceId) noexcept;

void bind_identifiers(py::module_& module) {
    make_type<graph::ValueId>(module);
    make_type<graph::OperationId>(module);
    make_type<graph::ValueSequenceId>(module);
}

}  // namespace zel_python
