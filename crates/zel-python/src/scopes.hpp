#pragma once

#include <atomic>
#include <stdexcept>
#include <cstdint>

#include <pybind11/pybind11.h>

#include "zel_codegen/graph/compute_graph.hpp"
#include "zel_codegen/graph/repeat_body.hpp"

namespace zel_python {

namespace py = pybind11;

// What Python's Graph holds: the graph, and what keeps Python code from changing it while C++ code
// relies on it staying as it is. Everything here runs with the GIL held, except the evaluations
// counted by `Reading`, which read the graph with the GIL released.
class GraphScope {
  public:
    GraphScope() = default;
    explicit GraphScope(zel_codegen::graph::ComputeGraph graph) : graph_(std::move(graph)) {}

    const zel_codegen::graph::ComputeGraph& graph() const noexcept { return graph_; }

    // The graph, to change it: refused with RuntimeError while an evaluation reads it on another
    // thread, or while one of its repeats is appending (its body is being built, and the graph
    // must stay as the repeat found it).
    zel_codegen::graph::ComputeGraph& writable();

    // Marks the graph as read for the guard's lifetime, by code that runs without the GIL: an
    // evaluation. Refused with RuntimeError while one of the graph's repeats is appending, as the
    // repeat changes the graph once its body is built, whatever runs then. Made and ended with the
    // GIL held, so a request that changes the graph, which holds the GIL too, sees it.
    class Reading {
      public:
        explicit Reading(GraphScope& scope);
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
        ~Reading() { scope_.readers_.fetch_sub(1, std::memory_order_release); }

      private:
        GraphScope& scope_;
    };

    // Repeats whose bodies are being built in this scope.
    std::uint32_t building = 0;

  private:
    zel_codegen::graph::ComputeGraph graph_;
    std::atomic<std::uint32_t> readers_{0};
};

// What Python's RepeatBody holds: the body being built, for the duration of the call that builds
// it. Afterwards the body is gone, and the object refuses every use.
class BodyScope {
  public:
    explicit BodyScope(zel_codegen::graph::RepeatBody& body) noexcept : body_(&body) {}

    // The body, to read it: refused with RuntimeError once its build has ended.
    const zel_codegen::graph::RepeatBody& readable() const;
    // The body, to append to it: refused as well while one of its own repeats is appending.
    zel_codegen::graph::RepeatBody& writable();

    void finish() noexcept { body_ = nullptr; }

    std::uint32_t building = 0;

  private:
    zel_codegen::graph::RepeatBody* body_;
};

}  // namespace zel_python
