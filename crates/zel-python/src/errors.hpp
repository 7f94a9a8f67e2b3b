#pragma once

#include <exception>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "zel_codegen/eval/eval_error.hpp"
#include "zel_codegen/expected.hpp"
#include "zel_codegen/graph/graph_error.hpp"
#include "zel_codegen/graph/graph_parse.hpp"

namespace zel_python {

namespace py = pybind11;

// A refusal on its way out to Python. Binding code throws these; a translator registered once turns
// each into its Python exception (a subclass of GraphError, GraphFileError or EvalError) when it
// leaves the module.
struct GraphFailure {
    zel_codegen::graph::GraphError error;
};

struct FileFailure {
    zel_codegen::graph::ParseError error;
    // The file read, or empty for a text.
    std::string path;
};

// `kind` is the name of a zel_codegen::eval::EvalErrorKind, or of a refusal that only the binding
// makes (an array of the wrong type or layout).
struct EvalFailure {
    std::string kind;
    std::string message;
};

EvalFailure eval_failure(const zel_codegen::eval::EvalError& error);

// The value of a builder request, or its GraphError thrown as a GraphFailure.
template <class T>
T unwrap(zel_codegen::Expected<T, zel_codegen::graph::GraphError>&& result) {
    if (!result) {
        throw GraphFailure{std::move(result).error()};
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// Sets the Python exception that the exception `raised` stands for: a failure above, a Python
// exception on its way through C++, or a standard exception (MemoryError for std::bad_alloc,
// OverflowError for std::length_error, which a graph throws when it has handed out its last
// identifier, RuntimeError for the others).
void set_python_error(std::exception_ptr raised) noexcept;

// Creates the exception classes in `module` and registers the translator of the failures above.
void bind_errors(py::module_& module);

}  // namespace zel_python
