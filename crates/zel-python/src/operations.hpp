/*
 * Binds gemm, view, flash_attention, gelu, add and repeat onto a pybind11 class, once for each
 * scope type. Every method calls scope.writable() to reach the C++ builder, then passes its result
 * through unwrap. repeat runs a Python callable while the builder is inside Repeat construction: a
 * Building guard counts the open repeat on the scope for that time, and the callable receives a
 * fresh BodyScope wrapping the C++ RepeatBody. A Python exception raised by the callable is held,
 * replaced by a placeholder GraphError inside the builder, and rethrown unchanged once
 * builder.repeat has returned.
 */
#pragma once

// The operations that append to a scope, bound once for both scopes that offer them: Graph and
// RepeatBody. `Scope` is GraphScope or BodyScope; its writable() is the C++ builder.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "conversions.hpp"
#include "errors.hpp"
#include "scopes.hpp"
#include "zel_codegen/graph/attention_scale.hpp"
#include "zel_codegen/graph/operation_builder.hpp"
#include "zel_codegen/graph/options.hpp"

namespace zel_python {

namespace py = pybind11;

// What a repeat body's function returned: one ValueId, or a sequence of them.
std::vector<zel_codegen::graph::ValueId> yields_from(const py::handle& returned);

// Counts a repeat being appended in `scope` while the guard lives.
template <class Scope>
class Building {
  public:
    // Copying is deleted, so each guard increments scope.building exactly once and decrements it
    // exactly once, even when the repeat unwinds by exception.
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
    // The builder is fetched before the guard exists. inputs moves the four vectors in once, and
    // the same RepeatInputs is then handed to builder.repeat.
    auto& builder = scope.writable();
    const graph::RepeatInputs inputs{count, std::move(carried), std::move(invariant),
                                     std::move(iterated)};
    // This stays null unless the Python callable raised. Checking it after the call is what lets a
    // Python exception win over the builder's placeholder error.
    std::exception_ptr raised;
    // An immediately invoked lambda confines the Building guard to the repeat call. The counter is
    // therefore restored before the held exception is rethrown or unwrap raises.
    auto appended = [&] {
        const Building<Scope> building(scope);
        return builder.repeat(
            inputs,
            [&](graph::RepeatBody& body)
                -> zel_codegen::Expected<std::vector<graph::ValueId>, graph::GraphError> {
                // Ownership of the new BodyScope goes to the Python object handle. The C++
                // reference taken next stays valid while handle lives, which covers the whole body
                // callback.
                const py::object handle = py::cast(std::make_unique<BodyScope>(body));
                BodyScope& body_scope = handle.cast<BodyScope&>();
                try {
                    // build may append through handle, including nested repeats. finish is called
                    // on both paths, so the BodyScope is finished whether the callable returns or
                    // raises.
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
    // Only the exception held from the callable is rethrown here. Errors found by the builder's
    // own checks come back in appended instead.
    if (raised) {
        std::rethrow_exception(raised);
    }
    // Each result ValueId goes through the identifier caster. The tuple therefore has one element
    // per carried value, in carried order.
    const graph::ResultList results = unwrap(std::move(appended));
    py::tuple values(results.size());
    for (std::size_t index = 0; index < results.size(); ++index) {
        values[index] = py::cast(results[index]);
    }
    return values;
}

// These docstrings are shared by the Graph and RepeatBody instantiations of bind_operations.
inline constexpr const char* gemm_doc = R"(Batched matrix multiplication.

[..., rows, inner] @ [..., inner, columns] -> [..., rows, columns]. Both operands need rank 2 or
more: their last two axes are the matrix axes, every axis in front of them a batch axis, and the
batch axes broadcast against each other as add() broadcasts (a missing leading axis or an extent of
1 stretches). transpose_left or transpose_right reads that operand with its last two axes swapped:
gemm(x, w, transpose_right=True) multiplies x by the transpose of w.

Raises UnknownValue for an operand the scope does not know, and InvalidShape "GEMM inputs must have
rank at least two", "GEMM inner dimensions do not match" or "dimensions A and B cannot be
broadcast". Returns the result's ValueId.)";

inline constexpr const char* view_doc = R"(The input seen under other extents.

The same elements in the same row-major order under `shape`, which must hold as many elements as
the input and have no extent of 0: [2, 128, 512] can be seen as [2, 128, 8, 64] or [16, 128, 64].

Raises UnknownValue, and InvalidShape "view must preserve element count" or "view dimensions must
be nonzero". Returns the result's ValueId.)";

inline constexpr const char* flash_attention_doc = R"(Fused attention, softmax(query @ key^T * scale) @ value.

query [..., rows, width], key [..., keys, width], value [..., keys, value_width] ->
[..., rows, value_width]: the query and the key agree in width, the key and the value in the
number of keys, and the batch axes broadcast (the key's against the value's, then the query's
against the result). `causal` lets query row i see key j only when j <= i and changes no shape.
`scale` multiplies the scores: None for 1 / sqrt(width), else the value as the nearest float32,
which must be finite and positive.

Raises UnknownValue, and InvalidShape "FlashAttention inputs must have rank at least two",
"FlashAttention head or sequence dimensions do not match", "attention scale must be finite and
positive" or "dimensions A and B cannot be broadcast". Returns the result's ValueId.)";

inline constexpr const char* gelu_doc = R"(Element-wise GELU, 0.5 * x * (1 + erf(x / sqrt(2))).

The result has the input's shape. Raises UnknownValue for an input the scope does not know.
Returns the result's ValueId.)";

inline constexpr const char* add_doc = R"(Element-wise sum, the two shapes broadcast against each other.

The shapes are aligned at their trailing ends; facing extents must be equal or one of them 1, which
stretches to the other, and a missing leading axis counts as 1: [5, 1] + [3] -> [5, 3],
[2, 1, 6] + [7, 6] -> [2, 7, 6], [0] + [1] -> [0].

Raises UnknownValue, and InvalidShape "dimensions A and B cannot be broadcast" naming the
leading-most pair that differs with neither being 1: [2, 3] + [4, 5] gives "dimensions 2 and 4
cannot be broadcast". Returns the result's ValueId.)";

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

// The same lambdas serve every Scope. Each one calls writable() per request instead of caching the
// builder.
template <class Scope>
void bind_operations(py::class_<Scope>& cls) {
    namespace graph = zel_codegen::graph;
    using graph::ValueId;
    using namespace pybind11::literals;
    // The transpose flags are keyword-only, and both default to False.
    cls.def(
           "gemm",
           [](Scope& scope, ValueId left, ValueId right, bool transpose_left,
              bool transpose_right) {
               return unwrap(scope.writable().gemm_with_options(
                   left, right, graph::GemmOptions{transpose_left, transpose_right}));
           },
           "left"_a, "right"_a, py::kw_only(), "transpose_left"_a = false,
           "transpose_right"_a = false, gemm_doc)
        .def(
            "view",
            [](Scope& scope, ValueId input, const py::handle& shape) {
                // The Python shape is converted before the builder is called. A shape that cannot
                // be converted therefore fails here and never reaches view.
                graph::TensorShape extents = shape_from(shape);
                return unwrap(scope.writable().view(input, std::move(extents)));
            },
            "input"_a, "shape"_a, view_doc)
        .def(
            "flash_attention",
            [](Scope& scope, ValueId query, ValueId key, ValueId value, bool causal,
               std::optional<double> scale) {
                // When scale is None, options.scale keeps its default, which the docstring gives
                // as 1 / sqrt(width).
                graph::AttentionOptions options{.causal = causal};
                if (scale) {
                    // The Python float is narrowed to float32. For example, 0.125 stays exactly
                    // 0.125, while 0.1 becomes the nearest float32.
                    options.scale = graph::AttentionScale::value(static_cast<float>(*scale));
                }
                return unwrap(
                    scope.writable().flash_attention_with_options(query, key, value, options));
            },
            "query"_a, "key"_a, "value"_a, py::kw_only(), "causal"_a = false,
            "scale"_a = py::none(), flash_attention_doc)
        .def(
            "gelu",
            [](Scope& scope, ValueId input) { return unwrap(scope.writable().gelu(input)); },
            "input"_a, gelu_doc)
        .def(
            "add",
            [](Scope& scope, ValueId left, ValueId right) {
                return unwrap(scope.writable().add(left, right));
            },
            "left"_a, "right"_a, add_doc)
        .def("repeat", &append_repeat<Scope>, "count"_a, "carried"_a, "body"_a, py::kw_only(),
             "invariant"_a = py::tuple(),
             "iterated"_a = py::tuple(), repeat_doc);
}

}  // namespace zel_python
