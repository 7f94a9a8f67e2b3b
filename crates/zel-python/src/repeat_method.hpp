#pragma once

// repeat(), for both scopes that offer it: Graph and RepeatBody. `Scope` is GraphScope or
// BodyScope; its writable() is the C++ builder.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "errors.hpp"
#include "identifiers.hpp"
#include "scope_objects.hpp"
#include "scopes.hpp"
#include "zel_codegen/graph/operation_builder.hpp"

namespace zel_python {

namespace py = pybind11;

// What a repeat body's function returned: one ValueId, or a sequence of them.
std::vector<zel_codegen::graph::ValueId> yields_from(const py::handle& returned);

// Counts a repeat being appended in `scope` while the guard lives.
template <class Scope>
class Building {
  public:
    explicit Building(Scope& scope) noexcept : scope_(scope) { ++scope_.building; }
    Building(const Building&) = delete;
    Building& operator=(const Building&) = delete;
    ~Building() { --scope_.building; }

  private:
    Scope& scope_;
};

// Appends a repeat whose body the Python callable `build` builds. An exception the callable raises
// (a GraphError of a request in the body, too) ends the repeat, which then changes nothing, and
// goes on to the caller unchanged: the builder is told only that the body failed.
template <class Scope>
py::tuple append_repeat(Scope& scope, std::uint32_t count,
                        std::vector<zel_codegen::graph::ValueId> carried, const py::function& build,
                        std::vector<zel_codegen::graph::ValueId> invariant,
                        std::vector<zel_codegen::graph::ValueSequenceId> iterated) {
    namespace graph = zel_codegen::graph;
    auto& builder = scope.writable();
    const graph::RepeatInputs inputs{count, std::move(carried), std::move(invariant),
                                     std::move(iterated)};
    std::exception_ptr raised;
    auto appended = [&] {
        const Building<Scope> building(scope);
        return builder.repeat(
            inputs,
            [&](graph::RepeatBody& body)
                -> zel_codegen::Expected<std::vector<graph::ValueId>, graph::GraphError> {
                const py::object handle = new_body(body);
                BodyScope& body_scope = *body_scope_of(handle.ptr());
                try {
                    const py::object returned = build(handle);
                    body_scope.finish();
                    return yields_from(returned);
                } catch (...) {
                    body_scope.finish();
                    raised = std::current_exception();
                    // Stands in for the exception, which is raised once the repeat has returned.
                    return zel_codegen::unexpected(graph::GraphError(graph::EmptyRepeat{}));
                }
            });
    }();
    if (raised) {
        std::rethrow_exception(raised);
    }
    const graph::ResultList results = unwrap(std::move(appended));
    py::tuple values(results.size());
    for (std::size_t index = 0; index < results.size(); ++index) {
        values[index] = py::cast(results[index]);
    }
    return values;
}

inline constexpr const char* repeat_doc = R"(A loop: `body` builds one iteration, which runs `count` times.

`carried` values are replaced in each iteration by what the body yields; `invariant` values are the
same in every iteration; each sequence of `iterated` (ValueSequenceIds of the graph) gives one
member per iteration, so it needs at least `count` members. `body` is called once, at once, with a
RepeatBody: it appends the iteration's operations there, over the body's own arguments
(body.carried, body.invariant, body.iterated, each of the shape of what it stands for), and
returns what the iteration yields, one ValueId of the body per carried value (a single ValueId when
one value is carried), each of its carried value's shape. The body may repeat in turn.

Returns the results, one per carried value: their values after the last iteration, as a tuple.
Refusals, in the order they are checked: InvalidShape "repeat nesting exceeds 64 levels",
EmptyRepeat (a count of 0, or nothing carried), UnknownValue (a carried, then an invariant, value
the scope does not know), UnknownSequence, ShortSequence, then whatever the body raises (the
exception goes on unchanged), YieldArity, UnknownValue (a yield that is not the body's) and
YieldShape. While the body is built, the scope the repeat is appended to cannot change.)";

}  // namespace zel_python
