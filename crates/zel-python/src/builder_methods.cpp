/*
 * Builds the CPython method tables for the Graph and body scope objects, using the fast calling
 * convention with keywords. Each method first matches its arguments to a static Parameters list
 * with `bind`, raising the TypeErrors Python itself would raise. It then runs its body inside
 * `guarded`, which turns anything thrown into a Python exception and a null return. The bodies
 * convert arguments to ValueIds, bool flags, floats and 32-bit axes, call the scope's writable
 * builder, and wrap the resulting ValueId. operation_methods puts the eight shared operations, a
 * scope's extra methods and the end entry into one array, which each table function keeps in a
 * static.
 */
#include "builder_methods.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "conversions.hpp"
#include "errors.hpp"
#include "identifiers.hpp"
#include "zel_codegen/graph/attention_scale.hpp"
#include "zel_codegen/graph/options.hpp"

namespace zel_python {

namespace graph = zel_codegen::graph;
using graph::ValueId;

namespace {

// A method's parameters: every name, of which the first `positional` may be given by position and
// the first `required` must be given.
template <std::size_t Count>
struct Parameters {
    // Function name put at the front of every error, as in "gemm() missing required argument
    // 'left'".
    const char* function;
    // Parameter names in order; a name's index is its slot in the `bound` array that `bind` fills.
    std::array<const char*, Count> names;
    // Arguments past this index can only be given by keyword, as gemm's transpose flags are.
    std::size_t positional;
    // The slots below this index must be filled; the others may stay null and take the method's
    // default.
    std::size_t required;
};

// Deduction guide, so a declaration such as `Parameters{"gemm", std::array{...}, 2, 2}` takes
// Count from the array's size.
template <std::size_t Count>
Parameters(const char*, std::array<const char*, Count>, std::size_t, std::size_t)
    -> Parameters<Count>;

// Binds a fast call's arguments to `parameters` as Python binds them to a function's, with
// Python's TypeErrors. Parameters not given are left null.
template <std::size_t Count>
bool bind(const Parameters<Count>& parameters, PyObject* const* args, Py_ssize_t given,
          PyObject* keywords, std::array<PyObject*, Count>& bound) {
    // Under the fast calling convention, `args` holds the `given` positional values followed by
    // one value for each name in the `keywords` tuple, in that tuple's order.
    const auto positional = static_cast<std::size_t>(given);
    // For example, gemm(a, b, True) passes 3 where 2 is allowed and raises, because the flags are
    // keyword-only.
    if (positional > parameters.positional) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional arguments (%zu given)",
                     parameters.function, parameters.positional, positional);
        return false;
    }
    // Null marks a parameter that was not given; the duplicate check and the required check below
    // both rely on it.
    bound.fill(nullptr);
    for (std::size_t index = 0; index < positional; ++index) {
        bound[index] = args[index];
    }
    const Py_ssize_t keyword_count = keywords == nullptr ? 0 : PyTuple_GET_SIZE(keywords);
    for (Py_ssize_t keyword = 0; keyword < keyword_count; ++keyword) {
        PyObject* name = PyTuple_GET_ITEM(keywords, keyword);
        std::size_t index = 0;
        // Linear search through the ASCII names; Count is at most 5 in these tables.
        while (index < Count && PyUnicode_CompareWithASCIIString(name, parameters.names[index]) != 0) {
            ++index;
        }
        if (index == Count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                         parameters.function, name);
            return false;
        }
        // A keyword naming a slot that is already filled, by position or by an earlier keyword, as
        // in gemm(a, b, left=c).
        if (bound[index] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                         parameters.function, parameters.names[index]);
            return false;
        }
        // The keyword's value sits after all the positional values, at offset `given`.
        bound[index] = args[given + keyword];
    }
    // Only the leading `required` slots are checked; an optional slot left null means "use the
    // default".
    for (std::size_t index = 0; index < parameters.required; ++index) {
        if (bound[index] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'",
                         parameters.function, parameters.names[index]);
            return false;
        }
    }
    return true;
}

// The argument as a ValueId, or TypeError naming the parameter.
ValueId value_argument(PyObject* argument, const char* function, const char* name) {
    // Anything for which identifier_of yields no ValueId is refused, with the actual type's name
    // in the message.
    if (const auto value = identifier_of<ValueId>(argument)) {
        return *value;
    }
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a ValueId, not %s", function, name,
                 Py_TYPE(argument)->tp_name);
    // Throwing error_already_set picks up the TypeError just set, so it leaves through `guarded`
    // like any other failure.
    throw py::error_already_set();
}

// An optional flag: exactly a bool, nothing converted.
bool flag_argument(PyObject* argument, const char* function, const char* name) {
    // Null means the keyword was not given, which is the documented default False.
    if (argument == nullptr) {
        return false;
    }
    // Only True or False is accepted: 1, 0 and other truthy values are refused rather than
    // converted.
    if (!PyBool_Check(argument)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a bool, not %s", function, name,
                     Py_TYPE(argument)->tp_name);
        throw py::error_already_set();
    }
    // True is a singleton, so an identity test is enough.
    return argument == Py_True;
}

// A real number, as Python's float() takes one (a float, an int, a NumPy scalar).
double float_argument(PyObject* argument) {
    // This takes anything that Python's float() accepts through __float__ or __index__, and
    // returns -1.0 on failure.
    const double value = PyFloat_AsDouble(argument);
    // -1.0 is also a legal value, so only the pending error tells a failure apart.
    if (value == -1.0 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return value;
}

// An axis: an int (or anything with __index__, not a bool) that fits the builder's 32 bits, which
// checks its range against the rank; OverflowError naming the parameter past 32 bits.
std::int32_t axis_argument(PyObject* argument, const char* function, const char* name) {
    // bool subclasses int, so without this test PyNumber_Index would accept True as axis 1.
    if (PyBool_Check(argument)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be an int, not bool", function, name);
        throw py::error_already_set();
    }
    // __index__ refuses floats, so axis=1.0 raises TypeError here.
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(argument));
    if (!index) {
        throw py::error_already_set();
    }
    int overflow = 0;
    // For an integer beyond long long, the overflow flag is set instead of raising, so 2**70 gets
    // the OverflowError below that names the parameter.
    const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    // For example, 2147483648 is refused here, while -5 passes and is left for the builder to
    // check against the rank.
    if (overflow != 0 || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        PyErr_Format(PyExc_OverflowError, "%s() argument '%s' is outside [-2147483648, 2147483647]",
                     function, name);
        throw py::error_already_set();
    }
    return static_cast<std::int32_t>(value);
}

// Casts `self` to the scope object type and returns its builder for writing; `self` must really be
// an Object.
template <class Object>
auto& builder(PyObject* self) {
    return reinterpret_cast<Object*>(self)->scope.writable();
}

// Runs a method's body, turning what it throws into the Python exception it stands for.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_python_error(std::current_exception());
        return nullptr;
    }
}

template <class Object>
PyObject* gemm(PyObject* self, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
    // Static and built once; two required positional operands, while the flags are keyword-only
    // and default to False.
    static constexpr Parameters parameters{
        "gemm", std::array{"left", "right", "transpose_left", "transpose_right"}, 2, 2};
    std::array<PyObject*, 4> bound;
    if (!bind(parameters, args, given, keywords, bound)) {
        return nullptr;
    }
    return guarded([&] {
        // Arguments are converted in order, so the first bad one is the one reported.
        const ValueId left = value_argument(bound[0], "gemm", "left");
        const ValueId right = value_argument(bound[1], "gemm", "right");
        const graph::GemmOptions options{flag_argument(bound[2], "gemm", "transpose_left"),
                                         flag_argument(bound[3], "gemm", "transpose_right")};
        return new_identifier(unwrap(builder<Object>(self).gemm_with_options(left, right, options)));
    });
}

template <class Object>
PyObject* view(PyObject* self, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
    static constexpr Parameters parameters{"view", std::array{"input", "shape"}, 2, 2};
    std::array<PyObject*, 2> bound;
    if (!bind(parameters, args, given, keywords, bound)) {
        return nullptr;
    }
    return guarded([&] {
        const ValueId input = value_argument(bound[0], "view", "input");
        // shape_from raises TypeError for a non-sequence and ValueError for an extent that
        // TensorShape refuses.
        graph::TensorShape shape = shape_from(bound[1]);
        return new_identifier(unwrap(builder<Object>(self).view(input, std::move(shape))));
    });
}

template <class Object>
PyObject* flash_attention(PyObject* self, PyObject* const* args, Py_ssize_t given,
                          PyObject* keywords) {
    static constexpr Parameters parameters{
        "flash_attention", std::array{"query", "key", "value", "causal", "scale"}, 3, 3};
    std::array<PyObject*, 5> bound;
    if (!bind(parameters, args, given, keywords, bound)) {
        return nullptr;
    }
    return guarded([&] {
        const ValueId query = value_argument(bound[0], "flash_attention", "query");
        const ValueId key = value_argument(bound[1], "flash_attention", "key");
        const ValueId value = value_argument(bound[2], "flash_attention", "value");
        graph::AttentionOptions options{.causal = flag_argument(bound[3], "flash_attention", "causal")};
        // Omitting scale or passing None leaves options.scale as AttentionOptions sets it, which
        // the doc gives as 1 / sqrt(width).
        if (bound[4] != nullptr && bound[4] != Py_None) {
            // The double is narrowed to float32 with no check here; the doc lists the builder's
            // error for a scale that is not finite and positive.
            options.scale = graph::AttentionScale::value(static_cast<float>(float_argument(bound[4])));
        }
        return new_identifier(
            unwrap(builder<Object>(self).flash_attention_with_options(query, key, value, options)));
    });
}

template <class Object>
PyObject* gelu(PyObject* self, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
    static constexpr Parameters parameters{"gelu", std::array{"input"}, 1, 1};
    std::array<PyObject*, 1> bound;
    if (!bind(parameters, args, given, keywords, bound)) {
        return nullptr;
    }
    return guarded([&] {
        const ValueId input = value_argument(bound[0], "gelu", "input");
        return new_identifier(unwrap(builder<Object>(self).gelu(input)));
    });
}

template <class Object>
PyObject* add(PyObject* self, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
    static constexpr Parameters parameters{"add", std::array{"left", "right"}, 2, 2};
    std::array<PyObject*, 2> bound;
    if (!bind(parameters, args, given, keywords, bound)) {
        return nullptr;
    }
    return guarded([&] {
        const ValueId left = value_argument(bound[0], "add", "left");
        const ValueId right = value_argument(bound[1], "add", "right");
        return new_identifier(unwrap(builder<Object>(self).add(left, right)));
    });
}

template <class Object>
PyObject* relu(PyObject* self, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
    static constexpr Parameters parameters{"relu", std::array{"input"}, 1, 1};
    std::array<PyObject*, 1> bound;
    if (!bind(parameters, args, given, keywords, bound)) {
        return nullptr;
    }
    return guarded([&] {
        const ValueId input = value_argument(bound[0], "relu", "input");
        return new_identifier(unwrap(builder<Object>(self).relu(input)));
    });
}

template <class Object>
PyObject* transpose(PyObject* self, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
    static constexpr Parameters parameters{"transpose", std::array{"input", "permutation"}, 2, 2};
    std::array<PyObject*, 2> bound;
    if (!bind(parameters, args, given, keywords, bound)) {
        return nullptr;
    }
    return guarded([&] {
        const ValueId input = value_argument(bound[0], "transpose", "input");
        graph::Permutation permutation = permutation_from(bound[1]);
        return new_identifier(
            unwrap(builder<Object>(self).transpose(input, std::move(permutation))));
    });
}

template <class Object>
PyObject* layer_norm(PyObject* self, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
    static constexpr Parameters parameters{
        "layer_norm", std::array{"x", "scale", "bias", "axis", "epsilon"}, 3, 3};
    std::array<PyObject*, 5> bound;
    if (!bind(parameters, args, given, keywords, bound)) {
        return nullptr;
    }
    return guarded([&] {
        const ValueId x = value_argument(bound[0], "layer_norm", "x");
        const ValueId scale = value_argument(bound[1], "layer_norm", "scale");
        const ValueId bias = value_argument(bound[2], "layer_norm", "bias");
        graph::LayerNormOptions options;
        // axis and epsilon are keyword-only (positional is 3); an omitted one keeps the
        // LayerNormOptions default.
        if (bound[3] != nullptr) {
            options.axis = axis_argument(bound[3], "layer_norm", "axis");
        }
        if (bound[4] != nullptr) {
            // Unlike flash_attention's scale, None gets no special case here: float_argument
            // raises TypeError for it.
            options.epsilon = static_cast<float>(float_argument(bound[4]));
        }
        return new_identifier(
            unwrap(builder<Object>(self).layer_norm_with_options(x, scale, bias, options)));
    });
}

// host_input and parameter.
template <auto Add>
PyObject* input(PyObject* self, PyObject* const* args, Py_ssize_t given, PyObject* keywords,
                const char* function) {
    // Not static, because the function name is passed in at run time and differs between
    // host_input and parameter.
    const Parameters parameters{function, std::array{"name", "shape"}, 2, 2};
    std::array<PyObject*, 2> bound;
    if (!bind(parameters, args, given, keywords, bound)) {
        return nullptr;
    }
    return guarded([&] {
        // `name` is required, so bound[0] is non-null here; checking it up front makes the error
        // name the argument.
        if (!PyUnicode_Check(bound[0])) {
            PyErr_Format(PyExc_TypeError, "%s() argument 'name' must be a str, not %s", function,
                         Py_TYPE(bound[0])->tp_name);
            throw py::error_already_set();
        }
        // Filled only when name_view cannot borrow the str's UTF-8 (a name with surrogates);
        // `name` may point into it, so it must outlive the builder call.
        std::string name_storage;
        const std::string_view name =
            name_view(bound[0], name_storage);
        graph::TensorShape shape = shape_from(bound[1]);
        // Always the Graph's builder: only the Graph table offers host_input and parameter.
        graph::ComputeGraph& graph = builder<GraphObject>(self);
        // `Add` is a pointer to a ComputeGraph member function taking a name and a shape, called
        // on this graph.
        return new_identifier(unwrap((graph.*Add)(name, std::move(shape))));
    });
}

PyObject* host_input(PyObject* self, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
    return input<&graph::ComputeGraph::host_input>(self, args, given, keywords, "host_input");
}

PyObject* parameter(PyObject* self, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
    return input<&graph::ComputeGraph::parameter>(self, args, given, keywords, "parameter");
}

// The cast through void(*)() avoids a direct cast between incompatible function types; CPython
// calls the function with the signature that METH_FASTCALL | METH_KEYWORDS announces.
template <class Function>
PyMethodDef method(const char* name, Function* function, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

// The shared tail of the two input docs. Each doc is prefixed with its own "name($self, ...)"
// line, so that the signature line followed by "--" and a blank line becomes the method's text
// signature.
constexpr const char* input_doc = R"(--

Adds a named input of the given shape and returns its ValueId.

Any shape is accepted (rank 0 and extents of 0 too); names may repeat and are kept as they are.
Raises EmptyName for an empty name, ValueError for an extent outside [0, 4294967295].)";

// Everything up to the "--" line becomes __text_signature__ ($self marks the bound object); the
// rest is the docstring.
constexpr const char* gemm_doc = R"(gemm($self, left, right, *, transpose_left=False, transpose_right=False)
--

Batched matrix multiplication.

[..., rows, inner] @ [..., inner, columns] -> [..., rows, columns]. Both operands need rank 2 or
more: their last two axes are the matrix axes, every axis in front of them a batch axis, and the
batch axes broadcast against each other as add() broadcasts (a missing leading axis or an extent of
1 stretches). transpose_left or transpose_right reads that operand with its last two axes swapped:
gemm(x, w, transpose_right=True) multiplies x by the transpose of w.

Raises UnknownValue for an operand the scope does not know, and InvalidShape "GEMM inputs must have
rank at least two", "GEMM inner dimensions do not match" or "dimensions A and B cannot be
broadcast". Returns the result's ValueId.)";

constexpr const char* view_doc = R"(view($self, input, shape)
--

The input seen under other extents.

The same elements in the same row-major order under `shape`, which must hold as many elements as
the input and have no extent of 0: [2, 128, 512] can be seen as [2, 128, 8, 64] or [16, 128, 64].

Raises UnknownValue, and InvalidShape "view must preserve element count" or "view dimensions must
be nonzero". Returns the result's ValueId.)";

constexpr const char* flash_attention_doc = R"(flash_attention($self, query, key, value, *, causal=False, scale=None)
--

Fused attention, softmax(query @ key^T * scale) @ value.

query [..., rows, width], key [..., keys, width], value [..., keys, value_width] ->
[..., rows, value_width]: the query and the key agree in width, the key and the value in the
number of keys, and the batch axes broadcast (the key's against the value's, then the query's
against the result). `causal` lets query row i see key j only when j <= i and changes no shape.
`scale` multiplies the scores: None for 1 / sqrt(width), else the value as the nearest float32,
which must be finite and positive.

Raises UnknownValue, and InvalidShape "FlashAttention inputs must have rank at least two",
"FlashAttention head or sequence dimensions do not match", "attention scale must be finite and
positive" or "dimensions A and B cannot be broadcast". Returns the result's ValueId.)";

constexpr const char* gelu_doc = R"(gelu($self, input)
--

Element-wise GELU, 0.5 * x * (1 + erf(x / sqrt(2))).

The result has the input's shape. Raises UnknownValue for an input the scope does not know.
Returns the result's ValueId.)";

constexpr const char* add_doc = R"(add($self, left, right)
--

Element-wise sum, the two shapes broadcast against each other.

The shapes are aligned at their trailing ends; facing extents must be equal or one of them 1, which
stretches to the other, and a missing leading axis counts as 1: [5, 1] + [3] -> [5, 3],
[2, 1, 6] + [7, 6] -> [2, 7, 6], [0] + [1] -> [0].

Raises UnknownValue, and InvalidShape "dimensions A and B cannot be broadcast" naming the
leading-most pair that differs with neither being 1: [2, 3] + [4, 5] gives "dimensions 2 and 4
cannot be broadcast". Returns the result's ValueId.)";

constexpr const char* relu_doc = R"(relu($self, input)
--

Element-wise ReLU, max(x, 0): every element below 0 becomes 0, every other (-0 and NaN among them)
is kept.

The result has the input's shape. Raises UnknownValue for an input the scope does not know.
Returns the result's ValueId.)";

constexpr const char* transpose_doc = R"(transpose($self, input, permutation)
--

The input with its axes reordered: axis i of the result is axis permutation[i] of the input.

`permutation` is a sequence of integers ordering all the input's axes, 0 to rank - 1, each once:
transpose(x, (0, 2, 1, 3)) of x [2, 128, 8, 64] is [2, 8, 128, 64], heads moved ahead of the
sequence. A scalar takes the empty permutation.

Raises UnknownValue, and InvalidShape "transpose permutation length differs from the input rank",
"transpose permutation names an axis out of range" or "transpose permutation names an axis twice".
Returns the result's ValueId.)";

constexpr const char* layer_norm_doc = R"(layer_norm($self, x, scale, bias, *, axis=-1, epsilon=1e-5)
--

Layer normalization: each row of x over the normalized axes becomes
(x - mean) / sqrt(var + epsilon) * scale + bias.

The normalized axes run from `axis` to the last (a negative axis counts from the end, so the
default normalizes the last axis alone); `mean` and `var` are a row's mean and population variance.
`scale` and `bias` have exactly the normalized axes' extents: x [2, 128, 512] takes scale and bias
[512], or [128, 512] with axis=-2 (or 1). The result has x's shape. `epsilon` is taken as the
nearest float32 and must be finite and positive.

Raises UnknownValue, and InvalidShape "LayerNorm epsilon must be finite and positive", "LayerNorm
axis is out of range" (not in [-rank, rank), so always for x of rank 0), "LayerNorm scale must have
the normalized extents" or "LayerNorm bias must have the normalized extents", checked in that order.
Returns the result's ValueId.)";

// The operations both scopes offer.
constexpr std::size_t operation_count = 8;

// A method table: the operations, the scope's `extra` methods, and the end of the table.
template <class Object, std::size_t Extra>
std::array<PyMethodDef, operation_count + Extra + 1> operation_methods(
    std::array<PyMethodDef, Extra> extra) {
    // Inner braces initialize std::array's C array; the slots not listed here start
    // value-initialized and are filled below.
    std::array<PyMethodDef, operation_count + Extra + 1> methods{{
        method("gemm", &gemm<Object>, gemm_doc),
        method("view", &view<Object>, view_doc),
        method("flash_attention", &flash_attention<Object>, flash_attention_doc),
        method("gelu", &gelu<Object>, gelu_doc),
        method("add", &add<Object>, add_doc),
        method("relu", &relu<Object>, relu_doc),
        method("transpose", &transpose<Object>, transpose_doc),
        method("layer_norm", &layer_norm<Object>, layer_norm_doc),
    }};
    // For Graph: 8 operations, then host_input at 8 and parameter at 9, then the end entry at 10,
    // making 11 entries.
    for (std::size_t index = 0; index < Extra; ++index) {
        methods[operation_count + index] = extra[index];
    }
    // An all-null entry ends the table; CPython stops reading at the first entry whose name is
    // null.
    methods.back() = {nullptr, nullptr, 0, nullptr};
    return methods;
}

// Namespace-scope strings, because the tables store their c_str() pointers, which stay valid only
// while these strings live.
const std::string host_input_doc = std::string("host_input($self, name, shape)\n") + input_doc;
const std::string parameter_doc = std::string("parameter($self, name, shape)\n") + input_doc;

}  // namespace

PyMethodDef* graph_builder_methods() {
    // Built on the first call and kept, so the pointer handed to CPython stays valid for the rest
    // of the process.
    static auto methods = operation_methods<GraphObject>(std::array{
        method("host_input", &host_input, host_input_doc.c_str()),
        method("parameter", &parameter, parameter_doc.c_str()),
    });
    return methods.data();
}

PyMethodDef* body_builder_methods() {
    // No extra methods: the eight operations and the end entry, 9 entries in all.
    static auto methods = operation_methods<BodyObject>(std::array<PyMethodDef, 0>{});
    return methods.data();
}

}  // namespace zel_python
