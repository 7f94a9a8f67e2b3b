#include "conversions.hpp"

#include <stdexcept>

#include "zel_codegen/small_vector.hpp"

namespace zel_python {

namespace graph = zel_codegen::graph;

graph::TensorShape shape_from(py::handle extents) {
    if (PyUnicode_Check(extents.ptr()) || PyBytes_Check(extents.ptr())) {
        throw py::type_error("a shape is a sequence of integer extents, not a string");
    }
    const auto items = py::reinterpret_steal<py::object>(
        PySequence_Fast(extents.ptr(), "a shape is a sequence of integer extents"));
    if (!items) {
        throw py::error_already_set();
    }
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** item = PySequence_Fast_ITEMS(items.ptr());
    // Inline for the ranks of nearly every shape; the shape checks the range of each.
    zel_codegen::SmallVector<long long, 6> values;
    values.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t position = 0; position < count; ++position) {
        if (PyBool_Check(item[position])) {
            throw py::type_error("an extent is an integer, not a bool");
        }
        py::object index;
        PyObject* integer = item[position];
        if (!PyLong_CheckExact(integer)) {
            index = py::reinterpret_steal<py::object>(PyNumber_Index(integer));
            if (!index) {
                throw py::error_already_set();
            }
            integer = index.ptr();
        }
        const long long value = PyLong_AsLongLong(integer);
        if (value == -1 && PyErr_Occurred()) {
            throw py::error_already_set();
        }
        values.push_back(value);
    }
    try {
        return graph::TensorShape(values);
    } catch (const std::out_of_range& refused) {
        throw py::value_error(refused.what());
    }
}

py::tuple shape_tuple(const graph::TensorShape& shape) {
    py::tuple extents(shape.extents.size());
    for (std::size_t axis = 0; axis < shape.extents.size(); ++axis) {
        extents[axis] = py::int_(shape.extents[axis]);
    }
    return extents;
}

std::string name_bytes(const py::str& name) {
    const auto encoded = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(name.ptr(), "utf-8", "surrogateescape"));
    if (!encoded) {
        throw py::error_already_set();
    }
    return std::string(PyBytes_AS_STRING(encoded.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
}

std::string_view name_view(PyObject* name, std::string& storage) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size)) {
        return {utf8, static_cast<std::size_t>(size)};
    }
    PyErr_Clear();
    storage = name_bytes(py::reinterpret_borrow<py::str>(name));
    return storage;
}

py::str name_text(std::string_view name) {
    const auto decoded = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape"));
    if (!decoded) {
        throw py::error_already_set();
    }
    return decoded;
}

}  // namespace zel_python
