/*
 * Converts between Python objects and the graph's shapes, permutations and names. integers_from
 * reads any integer sequence into a small vector, with errors worded from an IntegerList;
 * shape_from and permutation_from then check and narrow the values for their own types, and
 * shape_tuple goes the other way. Names cross as UTF-8 bytes with surrogateescape in both
 * directions, so a str with lone surrogates encodes, and bytes that are not valid UTF-8 come back
 * unchanged.
 */
#include "conversions.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "zel_codegen/small_vector.hpp"

namespace zel_python {

namespace graph = zel_codegen::graph;

namespace {

// How a list of integers is named in its errors: "a shape is a sequence of integer extents".
struct IntegerList {
    // Singular and plural words for the messages: shape_list gives "a shape is a sequence of
    // integer extents" and "an extent is an integer, not a bool".
    const char* list;
    const char* item;
    const char* items;
};

constexpr IntegerList shape_list{"shape", "extent", "extents"};
constexpr IntegerList permutation_list{"permutation", "axis", "axes"};

// The integers of any sequence of them (a list, a tuple, a NumPy array of integers): TypeError for
// anything else, a bool or a string included; OverflowError for one beyond any C integer.
zel_codegen::SmallVector<long long, 6> integers_from(py::handle sequence, const IntegerList& names) {
    const std::string what = std::string("a ") + names.list + " is a sequence of integer " + names.items;
    // A str or bytes is itself a sequence, so it is refused up front with a clear message rather
    // than read item by item.
    if (PyUnicode_Check(sequence.ptr()) || PyBytes_Check(sequence.ptr())) {
        throw py::type_error(what + ", not a string");
    }
    // PySequence_Fast yields a list or tuple, converting other iterables to a new list, and raises
    // TypeError with `what` as the message for a non-iterable.
    const auto items =
        py::reinterpret_steal<py::object>(PySequence_Fast(sequence.ptr(), what.c_str()));
    if (!items) {
        throw py::error_already_set();
    }
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** item = PySequence_Fast_ITEMS(items.ptr());
    // Inline for the ranks of nearly every shape.
    zel_codegen::SmallVector<long long, 6> values;
    values.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t position = 0; position < count; ++position) {
        // bool subclasses int, so True would otherwise be read as 1.
        if (PyBool_Check(item[position])) {
            throw py::type_error(std::string("an ") + names.item + " is an integer, not a bool");
        }
        py::object index;
        PyObject* integer = item[position];
        // Exact ints skip __index__; other types, NumPy integers among them, go through it, and
        // floats fail there with TypeError.
        if (!PyLong_CheckExact(integer)) {
            index = py::reinterpret_steal<py::object>(PyNumber_Index(integer));
            if (!index) {
                throw py::error_already_set();
            }
            integer = index.ptr();
        }
        // Raises OverflowError for a value beyond long long, as in an extent of 2**70.
        const long long value = PyLong_AsLongLong(integer);
        if (value == -1 && PyErr_Occurred()) {
            throw py::error_already_set();
        }
        values.push_back(value);
    }
    return values;
}

}  // namespace

// TensorShape's constructor refuses an out-of-range extent with std::out_of_range; its message is
// passed on as ValueError.
graph::TensorShape shape_from(py::handle extents) {
    const auto values = integers_from(extents, shape_list);
    try {
        return graph::TensorShape(values);
    } catch (const std::out_of_range& refused) {
        throw py::value_error(refused.what());
    }
}

graph::Permutation permutation_from(py::handle axes) {
    const auto values = integers_from(axes, permutation_list);
    graph::Permutation permutation;
    permutation.reserve(values.size());
    for (std::size_t position = 0; position < values.size(); ++position) {
        // For example, [0, -1] fails with "permutation: axis -1 at position 1 is outside [0,
        // 4294967295]"; fitting the axes to the rank is left to the builder.
        if (values[position] < 0 || values[position] > std::numeric_limits<std::uint32_t>::max()) {
            throw py::value_error("permutation: axis " + std::to_string(values[position]) +
                                  " at position " + std::to_string(position) +
                                  " is outside [0, 4294967295]");
        }
        permutation.push_back(static_cast<std::uint32_t>(values[position]));
    }
    return permutation;
}

py::tuple shape_tuple(const graph::TensorShape& shape) {
    py::tuple extents(shape.extents.size());
    for (std::size_t axis = 0; axis < shape.extents.size(); ++axis) {
        extents[axis] = py::int_(shape.extents[axis]);
    }
    return extents;
}

std::string name_bytes(const py::str& name) {
    // surrogateescape turns lone surrogates back into the bytes they escape instead of raising
    // UnicodeEncodeError.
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
    // Fast path: a view into the str's cached UTF-8, with no copy, valid while the str lives. It
    // fails for a str holding surrogates.
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size)) {
        return {utf8, static_cast<std::size_t>(size)};
    }
    // Clear the encoding error left by the failed fast path before taking the slow one.
    PyErr_Clear();
    storage = name_bytes(py::reinterpret_borrow<py::str>(name));
    return storage;
}

py::str name_text(std::string_view name) {
    // The inverse of name_bytes: bytes that are not valid UTF-8 become lone surrogates, so
    // name_bytes(name_text(b)) gives back b.
    const auto decoded = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape"));
    if (!decoded) {
        throw py::error_already_set();
    }
    return decoded;
}

}  // namespace zel_python
