#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "errors.hpp"
#include "identifiers.hpp"
#include "records.hpp"
#include "zel_codegen/version.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_native, module) {
    // The classes are made under the package's name, zel_codegen, which re-exports them: so their
    // reprs, the signatures in their docstrings and pickles name zel_codegen.Graph, not the module
    // that implements it.
    const py::object name = module.attr("__name__");
    module.attr("__name__") = "zel_codegen";
    module.doc() = "The C++ implementation of the zel_codegen package; import zel_codegen instead.";
    zel_python::bind_identifiers(module);
    zel_python::bind_errors(module);
    zel_python::bind_records(module);
    zel_python::bind_graph(module);
    zel_python::bind_files(module);
    zel_python::bind_evaluate(module);
    module.attr("__version__") = zel_codegen::version;
    module.attr("__name__") = name;
}
