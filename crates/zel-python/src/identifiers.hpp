#pragma once

// ValueId, OperationId and ValueSequenceId as Python objects of types of their own, each holding
// the C++ identifier. Builders hand one out per request, so they are plain CPython objects, cheap to
// make, rather than pybind11 instances; the casters below let pybind11 functions take and return
// them like any other argument.

#include <Python.h>

#include <optional>

#include <pybind11/pybind11.h>

#include "zel_codegen/graph/ids.hpp"

namespace zel_python {

namespace py = pybind11;

template <class Id>
struct IdentifierObject {
    PyObject_HEAD
    Id id;
};

// The type of Python objects holding an Id; made by bind_identifiers.
template <class Id>
PyTypeObject* identifier_type() noexcept;

// A new reference to an object holding `id`, or null with MemoryError set.
template <class Id>
PyObject* new_identifier(Id id) noexcept;

// The identifier `object` holds, or nothing when it is not of that type.
template <class Id>
std::optional<Id> identifier_of(PyObject* object) noexcept {
    if (Py_TYPE(object) != identifier_type<Id>()) {
        return std::nullopt;
    }
    return reinterpret_cast<IdentifierObject<Id>*>(object)->id;
}

// Makes the three types in `module`.
void bind_identifiers(py::module_& module);

}  // namespace zel_python

namespace pybind11::detail {

template <class Id>
struct identifier_caster {
    std::optional<Id> value;

    bool load(handle source, bool) {
        value = zel_python::identifier_of<Id>(source.ptr());
        return value.has_value();
    }
    static handle cast(Id id, return_value_policy, handle) {
        PyObject* object = zel_python::new_identifier(id);
        if (object == nullptr) {
            throw error_already_set();
        }
        return object;
    }

    template <class T>
    using cast_op_type = Id;
    operator Id() const { return *value; }
};

template <>
struct type_caster<zel_codegen::graph::ValueId> : identifier_caster<zel_codegen::graph::ValueId> {
    static constexpr auto name = const_name("zel_codegen.ValueId");
};
template <>
struct type_caster<zel_codegen::graph::OperationId>
    : identifier_caster<zel_codegen::graph::OperationId> {
    static constexpr auto name = const_name("zel_codegen.OperationId");
};
template <>
struct type_caster<zel_codegen::graph::ValueSequenceId>
    : identifier_caster<zel_codegen::graph::ValueSequenceId> {
    static constexpr auto name = const_name("zel_codegen.ValueSequenceId");
};

}  // namespace pybind11::detail
