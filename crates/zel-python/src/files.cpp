/*
 * Binds the graph's text and DOT forms and two readers. parse_graph and read_graph both parse with
 * the GIL released and hand the result to parsed_graph. That function wraps a parsed graph in a
 * new Graph object, or throws a FileFailure carrying the path (empty for a text), which the error
 * translator renders as GraphFileError.
 */
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "errors.hpp"
#include "scope_objects.hpp"
#include "scopes.hpp"
#include "zel_codegen/graph/graph_dot.hpp"
#include "zel_codegen/graph/graph_parse.hpp"
#include "zel_codegen/graph/graph_text.hpp"

namespace zel_python {

namespace graph = zel_codegen::graph;
using namespace pybind11::literals;

namespace {

// The bytes of a text given as str (as UTF-8) or as bytes, valid while `text` lives.
std::string_view text_bytes(const py::handle& text) {
    // Bytes are taken as they are. A str's UTF-8 is cached in the str object itself, so the view
    // lives as long as the str. A str that cannot be encoded, such as one with lone surrogates,
    // raises the pending Python error.
    if (PyBytes_Check(text.ptr())) {
        return {PyBytes_AS_STRING(text.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr()))};
    }
    if (PyUnicode_Check(text.ptr())) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
        if (utf8 == nullptr) {
            throw py::error_already_set();
        }
        return {utf8, static_cast<std::size_t>(size)};
    }
    throw py::type_error("parse_graph takes the text as str or bytes, not " +
                         std::string(Py_TYPE(text.ptr())->tp_name));
}

py::object parsed_graph(zel_codegen::Expected<graph::ComputeGraph, graph::ParseError>&& parsed,
                        std::string path) {
    if (!parsed) {
        // An empty path makes raise_file_error leave out the PATH prefix and set the path
        // attribute to None.
        throw FileFailure{std::move(parsed).error(), std::move(path)};
    }
    return new_graph(std::move(*parsed));
}

}  // namespace

void bind_files(py::module_& module) {
    module.def(
        "to_text", [](const GraphScope& scope) { return graph::to_text(scope.graph()); }, "graph"_a,
        R"(The graph's text form, one line per input and operation, which parse_graph reads back.

Stable for a given graph, so it can be compared as text, saved and read back into an equal graph
whose text form is the same:

    zel-graph 1
    input %0 "x": host [2, 128, 512]
    input %1 "w": parameter [512, 512]
    operation 0: %2 = Gemm(%0, %1) {transpose_left: false, transpose_right: false} : [2, 128, 512]
    output %2)");
    module.def(
        "to_dot", [](const GraphScope& scope) { return graph::to_dot(scope.graph()); }, "graph"_a,
        R"(The graph as a Graphviz DOT digraph, to be rendered with `dot -Tsvg`.

Inputs are ellipses, operations boxes with their kind, options and result shapes; an edge runs
from the producer of each operand to its user, labelled with the value and its shape; a repeat's
body is a cluster beside it.)");
    module.def(
        "parse_graph",
        [](const py::object& text) {
            // A view into `text`, which the caller's reference keeps alive while the GIL is
            // released. Only the parser, which touches no Python object, runs during that time.
            const std::string_view bytes = text_bytes(text);
            auto parsed = [&] {
                const py::gil_scoped_release unlocked;
                return graph::parse_graph(bytes);
            }();
            return parsed_graph(std::move(parsed), {});
        },
        "text"_a,
        R"(Reads a graph from its text form (str, or bytes holding UTF-8).

Every input, operation, sequence and output is added through the builder, so the graph is checked
as the builder checks it; every identifier must be the one the builder hands out, and every result
shape written must be the one it infers. Raises GraphFileError with the line and column of the
first error, for example 12:1: operation 7: UnknownValue(ValueId(40)).)");
    module.def(
        "read_graph",
        [](const std::filesystem::path& path) {
            // PyErr_SetFromErrnoWithFilenameObject reads errno, so it is cleared first and the
            // OSError carries fopen's own error. For example, a missing file gives
            // FileNotFoundError.
            errno = 0;
            // fclose runs on every way out, including the GraphFileError that parsed_graph throws
            // after the read.
            const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
                std::fopen(path.c_str(), "rb"), &std::fclose);
            if (!file) {
                PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, py::cast(path).ptr());
                throw py::error_already_set();
            }
            auto parsed = [&] {
                const py::gil_scoped_release unlocked;
                return graph::read_graph(file.get());
            }();
            // The path's string form goes into the failure, so GraphFileError's message and path
            // attribute name the file as it was given.
            return parsed_graph(std::move(parsed), path.string());
        },
        "path"_a,
        R"(Reads a graph from a file of its text form, as parse_graph reads a text.

Raises OSError (FileNotFoundError, PermissionError, ...) when the file cannot be opened, and
GraphFileError when it is not a graph: str() reads PATH:LINE:COLUMN: MESSAGE.)");
}

}  // namespace zel_python
