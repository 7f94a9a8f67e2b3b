/*
 * Binds evaluate, which runs a graph on NumPy float32 arrays without copying them. Each input is
 * checked and wrapped as a tensor over its buffer, in an InputArray that keeps the array alive,
 * and the inputs are bound either by name or by position. The evaluator then runs under a
 * GraphScope::Reading with the GIL released. Each result becomes a NumPy array that owns the
 * evaluator's buffer through a capsule, or a view whose base is the input array it points into.
 * The arrays vector must live until every result is built, because the tensors and the result
 * lookup refer to its buffers.
 */
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "conversions.hpp"
#include "errors.hpp"
#include "identifiers.hpp"
#include "scope_objects.hpp"
#include "scopes.hpp"
#include "zel_codegen/eval/evaluate.hpp"
#include "zel_codegen/eval/tensor.hpp"

namespace zel_python {

namespace graph = zel_codegen::graph;
namespace eval = zel_codegen::eval;
using namespace pybind11::literals;

namespace {

// An input array, held for as long as the evaluator may read its buffer.
struct InputArray {
    // The reference keeps the buffer under `tensor` alive, and it becomes the base of any result
    // that points into this input.
    py::array array;
    eval::Tensor tensor;
};

// Kind 'f' with 4 bytes selects float32. The byte order must be '=' or the explicit marker of this
// machine, so on a little-endian machine '<' passes and a '>' float32 is refused rather than
// byte-swapped.
bool is_native_float32(const py::dtype& type) {
    constexpr char native = std::endian::native == std::endian::little ? '<' : '>';
    return type.kind() == 'f' && type.itemsize() == 4 &&
           (type.byteorder() == '=' || type.byteorder() == native);
}

// The array `given` as a tensor over its buffer, after the checks that make that sound: a NumPy
// array of native float32, C-contiguous and aligned. Nothing is converted: anything else is refused
// with an EvalError naming the input, `label`.
InputArray input_array(const py::handle& given, const std::string& label) {
    if (!py::isinstance<py::array>(given)) {
        throw EvalFailure{"InputType", label + " is a " + std::string(Py_TYPE(given.ptr())->tp_name) +
                                           ", not a NumPy array of float32"};
    }
    auto array = py::reinterpret_borrow<py::array>(given);
    if (!is_native_float32(array.dtype())) {
        throw EvalFailure{"InputType", label + " has dtype " + py::str(array.dtype()).cast<std::string>() +
                                           "; evaluate takes float32 arrays and converts nothing"};
    }
    // The flags are read straight from the array struct through pybind11's detail proxy.
    // C-contiguity is needed because the tensor reads data() as one row-major span.
    const int flags = py::detail::array_proxy(array.ptr())->flags;
    if ((flags & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) == 0) {
        throw EvalFailure{"InputLayout", label + " is not C-contiguous; evaluate reads arrays in "
                                                 "row-major order and copies nothing "
                                                 "(numpy.ascontiguousarray makes a copy that is)"};
    }
    if ((flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0) {
        throw EvalFailure{"InputLayout", label + " is not aligned for float32"};
    }
    std::vector<std::uint32_t> extents;
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        const py::ssize_t extent = array.shape(axis);
        // TensorShape holds 32-bit extents, so an extent of 5000000000 is refused here instead of
        // being cut short by the cast below.
        if (extent > std::numeric_limits<std::uint32_t>::max()) {
            throw EvalFailure{"InputShape", label + " has an extent of " + std::to_string(extent) +
                                                ", beyond any graph's (at most 4294967295)"};
        }
        extents.push_back(static_cast<std::uint32_t>(extent));
    }
    // The span covers array.size() floats, the product of the extents. A refusal by view_of goes
    // out as an EvalError with the evaluator's own kind.
    auto tensor = eval::Tensor::view_of(
        graph::TensorShape(extents),
        std::span(static_cast<const float*>(array.data()), static_cast<std::size_t>(array.size())));
    if (!tensor) {
        throw eval_failure(tensor.error());
    }
    return {std::move(array), std::move(*tensor)};
}

// Names the graph input at that position when there is one. For example, position 1 of inputs "x"
// and "w" gives input "w" (input 1); a position beyond the graph's inputs gives only its number.
std::string positional_label(const graph::ComputeGraph& graph, std::size_t position) {
    if (position < graph.inputs().size()) {
        return "input \"" + std::string(graph.inputs()[position].name) + "\" (input " +
               std::to_string(position) + ")";
    }
    return "input " + std::to_string(position);
}

// A result as an array over the evaluator's buffer, which the array owns from now on. A result
// that is not the evaluator's but a caller's buffer (an input, or a view of one, handed back) is an
// array over that input's buffer, based on it as NumPy's own views are.
py::array result_array(const eval::Tensor& tensor, std::span<const InputArray> inputs) {
    std::vector<py::ssize_t> shape(tensor.shape().extents.begin(), tensor.shape().extents.end());
    const float* data = tensor.values().data();
    // The Tensor goes to the heap and the capsule's destructor deletes it when NumPy frees the
    // array. release() comes only after the capsule is built, so a throw from the capsule still
    // leaves the unique_ptr to delete it.
    if (tensor.owns_values()) {
        auto owner = std::make_unique<eval::Tensor>(tensor);
        py::capsule base(owner.get(), [](void* held) { delete static_cast<eval::Tensor*>(held); });
        owner.release();
        return py::array_t<float>(shape, data, base);
    }
    // Finds the input whose buffer holds the whole result. For example, four floats starting at
    // element 4 of a 16-float input pass both bounds, since start+4 ≤ 4+4 and 4+4+4 ≤ start+16.
    // The input array becomes the view's base, which keeps that buffer alive.
    for (const InputArray& input : inputs) {
        const std::span<const float> buffer = input.tensor.values();
        if (data >= buffer.data() && data + tensor.values().size() <= buffer.data() + buffer.size()) {
            return py::array_t<float>(shape, data, input.array);
        }
    }
    throw std::logic_error("an evaluation handed back a buffer that is neither its own nor an input's");
}

py::list evaluate(GraphScope& scope, const py::object& inputs,
                  const std::optional<std::vector<graph::ValueId>>& values) {
    const graph::ComputeGraph& graph = scope.graph();
    // Anything with keys is bound by name. Otherwise an iterable is bound by position, except a
    // str, which is iterable but refused. For example, a dict goes by name, a list or tuple by
    // position, and "x" raises TypeError.
    const bool by_name = PyObject_HasAttrString(inputs.ptr(), "keys") != 0;
    if (!by_name && (PyUnicode_Check(inputs.ptr()) || !py::isinstance<py::iterable>(inputs))) {
        throw py::type_error("evaluate takes the inputs as a dict by name or a sequence by position");
    }

    std::vector<InputArray> arrays;
    std::vector<eval::NamedTensor> named;
    if (by_name) {
        // py::dict copies a mapping that is not a dict into one first, so any object with keys and
        // items can be iterated here.
        for (const auto& [name, array] : py::dict(inputs)) {
            if (!py::isinstance<py::str>(name)) {
                throw py::type_error("the names of inputs are str, not " +
                                     std::string(Py_TYPE(name.ptr())->tp_name));
            }
            // Converted with name_bytes so that it compares equal to the graph's byte names,
            // including names that are not valid UTF-8.
            const std::string bytes = name_bytes(py::reinterpret_borrow<py::str>(name));
            arrays.push_back(input_array(array, "input \"" + bytes + "\""));
            named.push_back({bytes, arrays.back().tensor});
        }
    } else {
        for (const py::handle array : inputs) {
            arrays.push_back(input_array(array, positional_label(graph, arrays.size())));
        }
    }
    py::list results;
    // Returns only after every input has been checked, so bad arrays still raise even when nothing
    // is asked for.
    if (values && values->empty()) {
        return results;
    }
    // Only an absent `values` reaches the evaluator as an empty list, because an explicit empty
    // one returned above. The docstring gives that empty request as the graph's outputs.
    const eval::EvalRequest request{values.value_or(std::vector<graph::ValueId>{})};

    auto evaluation = [&] {
        // Declared before the GIL release, so it is destroyed after the GIL is taken back. The
        // graph is therefore held for reading the whole time the evaluator runs without the GIL.
        const GraphScope::Reading reading(scope);
        const py::gil_scoped_release unlocked;
        if (by_name) {
            return eval::evaluate(graph, std::span<const eval::NamedTensor>(named), request);
        }
        // The positional call takes a span of plain Tensors, so the tensors are gathered out of
        // their InputArrays.
        std::vector<eval::Tensor> tensors;
        tensors.reserve(arrays.size());
        for (const InputArray& array : arrays) {
            tensors.push_back(array.tensor);
        }
        return eval::evaluate(graph, std::span<const eval::Tensor>(tensors), request);
    }();
    // Thrown only after the lambda has returned, when the GIL is held again and the reading has
    // ended.
    if (!evaluation) {
        throw eval_failure(evaluation.error());
    }
    // Results keep the evaluator's order: the outputs, or the requested values in the order they
    // were asked for.
    for (const eval::Tensor& value : evaluation->values) {
        results.append(result_array(value, arrays));
    }
    return results;
}

}  // namespace

void bind_evaluate(py::module_& module) {
    module.def("evaluate", &evaluate, "graph"_a, "inputs"_a, py::kw_only(), "values"_a = py::none(),
               R"(Runs the graph on NumPy float32 arrays and returns its outputs as arrays.

`inputs` binds every graph input: a dict by name, or a sequence by position in graph.inputs order
(which also binds inputs that share a name). Each must be a numpy.ndarray of float32 in native byte
order, C-contiguous and aligned, of its input's shape: the evaluator reads its buffer in place,
without a copy, and nothing is ever converted; anything else is refused with EvalError naming the
input. The arrays must not change while the evaluation runs.

Returns the graph's outputs in graph.outputs order, or with `values` the values asked for (ValueIds
of the graph, inputs and intermediate results included) in that order; an empty `values` returns an
empty list and runs nothing. Each result is an array over the evaluator's own buffer, which it owns
(no copy is made), or, for a result that is an input or a view of one, a view of that input's
array. What each operation computes is written down in docs/semantics.md.

The GIL is released while the graph runs, so evaluations on several threads run at once; the graph
cannot change meanwhile (a request to change it raises RuntimeError), and a graph one of whose
repeats is being appended, its body's function running, is not evaluated (RuntimeError).)");
}

}  // namespace zel_python
