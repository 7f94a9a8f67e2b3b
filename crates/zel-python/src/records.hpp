#pragma once

// What reading a graph hands out: copies of its records as Python objects, made as they are read,
// so that they stay valid however the graph changes afterwards.

#include <pybind11/pybind11.h>

#include "zel_codegen/graph/compute_graph.hpp"
#include "zel_codegen/graph/graph_input.hpp"
#include "zel_codegen/graph/operation.hpp"
#include "zel_codegen/graph/repeat.hpp"

namespace zel_python {

namespace py = pybind11;

py::object input_record(const zel_codegen::graph::GraphInput& input);
py::object operation_record(const zel_codegen::graph::Operation& operation);
py::object sequence_record(const zel_codegen::graph::ValueSequence& sequence);

// One of a graph's lists, read live: its length and items are the graph's as they are now.
class GraphList {
  public:
    enum class Of { inputs, operations, outputs, sequences };

    GraphList(py::object graph, Of of) : graph_(std::move(graph)), of_(of) {}

    std::size_t size() const;
    // Requires index < size().
    py::object item(std::size_t index) const;
    const char* name() const;

  private:
    const zel_codegen::graph::ComputeGraph& graph() const;

    // The Graph, kept alive by the list.
    py::object graph_;
    Of of_;
};

// Registers the identifier, record and list classes.
void bind_records(py::module_& module);

}  // namespace zel_python
