/*
 * Gates access to the scopes: writable() refuses while `building` counts a repeat being appended
 * there, GraphScope's also while evaluations hold a Reading, and BodyScope refuses all use once
 * finish() has cleared its pointer. Refusals are std::runtime_error, which pybind11 raises as
 * RuntimeError.
 */
#include "scopes.hpp"

namespace zel_python {

namespace graph = zel_codegen::graph;

graph::ComputeGraph& GraphScope::writable() {
    if (building != 0) {
        throw std::runtime_error(
            "the graph cannot change while a repeat's body is being built; append to the "
            "RepeatBody that the body's function is handed");
    }
    // Acquire pairs with the release in ~Reading, so an evaluation's reads are complete before the
    // graph can change.
    if (readers_.load(std::memory_order_acquire) != 0) {
        throw std::runtime_error(
            "the graph cannot change while it is being evaluated on another thread");
    }
    return graph_;
}

GraphScope::Reading::Reading(GraphScope& scope) : scope_(scope) {
    if (scope_.building != 0) {
        throw std::runtime_error(
            "the graph cannot be evaluated while one of its repeats is being appended");
    }
    scope_.readers_.fetch_add(1, std::memory_order_relaxed);
}

const graph::RepeatBody& BodyScope::readable() const {
    if (body_ == nullptr) {
        throw std::runtime_error(
            "this repeat body is finished: a RepeatBody is used only during the call that builds "
            "it");
    }
    return *body_;
}

graph::RepeatBody& BodyScope::writable() {
    // Called for its check alone, so a finished body throws before `building` is read.
    readable();
    if (building != 0) {
        throw std::runtime_error(
            "the repeat body cannot change while one of its own repeats' bodies is being built; "
            "append to the RepeatBody that the inner body's function is handed");
    }
    return *body_;
}

}  // namespace zel_python
