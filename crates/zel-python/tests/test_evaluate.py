"""Evaluating graphs on NumPy arrays: the numbers, the buffers, and the arrays refused."""

import math
import subprocess

import numpy as np
import pytest

import zel_codegen as zc
from transformer_block import transformer_block

ERF = np.vectorize(math.erf)


def random(rng, *shape):
    return rng.uniform(-1, 1, shape).astype(np.float32)


def gelu(x):
    return 0.5 * x * (1 + ERF(x / math.sqrt(2)))


def attention(q, k, v, causal=False, scale=None):
    scale = 1 / math.sqrt(q.shape[-1]) if scale is None else scale
    scores = q @ np.swapaxes(k, -1, -2) * scale
    if causal:
        rows, keys = scores.shape[-2:]
        scores = np.where(np.arange(keys)[None, :] <= np.arange(rows)[:, None], scores, -np.inf)
    weights = np.exp(scores - scores.max(axis=-1, keepdims=True))
    return weights / weights.sum(axis=-1, keepdims=True) @ v


def gemm_case(graph, rng):
    a = graph.host_input("a", (3, 1, 5, 4))
    b = graph.host_input("b", (2, 6, 5))
    arrays = [random(rng, 3, 1, 5, 4), random(rng, 2, 6, 5)]
    graph.mark_output(graph.gemm(a, b, transpose_left=True, transpose_right=True))
    a64, b64 = (x.astype(np.float64) for x in arrays)
    return arrays, [np.swapaxes(a64, -1, -2) @ np.swapaxes(b64, -1, -2)]


def add_case(graph, rng):
    column = graph.host_input("column", (4, 1))
    row = graph.host_input("row", (3,))
    scalar = graph.host_input("scalar", ())
    empty = graph.host_input("empty", (0, 3))
    arrays = [random(rng, 4, 1), random(rng, 3), np.array(0.5, np.float32), np.ones((0, 3), np.float32)]
    graph.mark_output(graph.add(column, row))
    graph.mark_output(graph.add(scalar, row))
    graph.mark_output(graph.gelu(graph.add(empty, row)))
    column64, row64 = arrays[0].astype(np.float64), arrays[1].astype(np.float64)
    return arrays, [column64 + row64, 0.5 + row64, np.zeros((0, 3))]


def view_gelu_case(graph, rng):
    x = graph.host_input("x", (2, 6))
    arrays = [np.linspace(-6, 6, 12, dtype=np.float32).reshape(2, 6)]
    graph.mark_output(graph.gelu(graph.view(x, (3, 2, 2))))
    return arrays, [gelu(arrays[0].astype(np.float64)).reshape(3, 2, 2)]


def attention_case(graph, rng):
    q = graph.host_input("q", (2, 5, 4))
    k = graph.host_input("k", (1, 7, 4))
    v = graph.host_input("v", (7, 3))
    arrays = [random(rng, 2, 5, 4), random(rng, 1, 7, 4), random(rng, 7, 3)]
    graph.mark_output(graph.flash_attention(q, k, v, causal=True, scale=0.75))
    graph.mark_output(graph.flash_attention(q, k, v))
    q64, k64, v64 = (x.astype(np.float64) for x in arrays)
    return arrays, [attention(q64, k64, v64, causal=True, scale=0.75), attention(q64, k64, v64)]


def transpose_relu_case(graph, rng):
    x = graph.host_input("x", (2, 3, 4, 5))
    arrays = [random(rng, 2, 3, 4, 5)]
    graph.mark_output(graph.relu(graph.transpose(x, (3, 0, 2, 1))))
    graph.mark_output(graph.transpose(graph.view(x, (120,)), (0,)))
    x64 = arrays[0].astype(np.float64)
    return arrays, [np.maximum(np.transpose(x64, (3, 0, 2, 1)), 0), x64.reshape(120)]


def layer_norm_case(graph, rng):
    x = graph.host_input("x", (3, 4, 6))
    scale, bias = graph.parameter("scale", (4, 6)), graph.parameter("bias", (4, 6))
    last_scale, last_bias = graph.parameter("last_scale", (6,)), graph.parameter("last_bias", (6,))
    # Rows whose mean is far from 0 beside their spread, as activations often are.
    arrays = [random(rng, 3, 4, 6) + 100, random(rng, 4, 6), random(rng, 4, 6), random(rng, 6), random(rng, 6)]
    graph.mark_output(graph.layer_norm(x, scale, bias, axis=1, epsilon=0.25))
    graph.mark_output(graph.layer_norm(x, last_scale, last_bias))

    def normalized(x, axes, epsilon):
        mean = x.mean(axis=axes, keepdims=True)
        return (x - mean) / np.sqrt(((x - mean) ** 2).mean(axis=axes, keepdims=True) + epsilon)

    x64, scale64, bias64, last_scale64, last_bias64 = (a.astype(np.float64) for a in arrays)
    return arrays, [normalized(x64, (1, 2), 0.25) * scale64 + bias64,
                    normalized(x64, (2,), float(np.float32(1e-5))) * last_scale64 + last_bias64]


def repeat_case(graph, rng):
    x = graph.host_input("x", (2, 3))
    w = graph.parameter("w", (3, 3))
    biases = [graph.parameter(f"b{n}", (3,)) for n in range(3)]
    layers = graph.value_sequence("layers", biases)
    (result,) = graph.repeat(
        3,
        [x],
        lambda body: body.gelu(body.add(body.gemm(body.carried[0], body.invariant[0]), body.iterated[0])),
        invariant=[w],
        iterated=[layers],
    )
    graph.mark_output(result)
    arrays = [random(rng, 2, 3), random(rng, 3, 3)] + [random(rng, 3) for _ in biases]
    state = arrays[0].astype(np.float64)
    for bias in arrays[2:]:
        state = gelu(state @ arrays[1] + bias)
    return arrays, [state]


@pytest.mark.parametrize(
    "case",
    [gemm_case, add_case, view_gelu_case, attention_case, transpose_relu_case, layer_norm_case, repeat_case],
)
def test_each_operation_computes_what_numpy_does_in_float64(case):
    graph = zc.Graph()
    arrays, expected = case(graph, np.random.default_rng(7))
    results = zc.evaluate(graph, arrays)
    by_name = zc.evaluate(graph, {i.name: a for i, a in zip(graph.inputs, arrays)})
    assert len(results) == len(expected)
    for result, named, reference in zip(results, by_name, expected):
        assert result.dtype == np.float32 and result.shape == reference.shape
        np.testing.assert_allclose(result, reference, rtol=2e-5, atol=2e-6)
        assert result.tobytes() == named.tobytes()


def test_the_block_gives_the_cpp_evaluators_outputs_byte_for_byte(zel_graph, tmp_path):
    graph = transformer_block()
    rng = np.random.default_rng(1)
    inputs = {i.name: random(rng, *i.shape) for i in graph.inputs}
    (tmp_path / "block.zgraph").write_text(zc.to_text(graph))
    arguments = [zel_graph, "eval", tmp_path / "block.zgraph", "--output-dir", tmp_path / "out"]
    for name, array in inputs.items():
        np.save(tmp_path / f"{name}.npy", array)
        arguments += ["--input", f"{name}={tmp_path / name}.npy"]
    subprocess.run(arguments, check=True, capture_output=True)

    results = zc.evaluate(graph, inputs)
    assert len(results) == 2
    for index, result in enumerate(results):
        written = np.load(tmp_path / "out" / f"output-{index}.npy")
        assert result.shape == written.shape and result.tobytes() == written.tobytes()


def test_inputs_are_read_in_place_and_results_own_the_evaluators_buffers():
    graph = zc.Graph()
    x = graph.host_input("x", (4, 6))
    seen = graph.view(x, (2, 12))
    doubled = graph.add(x, x)
    graph.mark_output(seen)
    graph.mark_output(doubled)
    graph.mark_output(graph.view(doubled, (24,)))
    array = np.arange(24, dtype=np.float32).reshape(4, 6).copy()

    seen_array, doubled_array, flat = zc.evaluate(graph, [array])
    # The evaluator saw the caller's buffer: the view it hands back is at the array's address.
    assert seen_array.__array_interface__["data"][0] == array.__array_interface__["data"][0]
    assert seen_array.base is array and seen_array.flags.writeable
    # A computed result is the evaluator's buffer, owned through a capsule, not a copy: a view of
    # it shares it, and it is aligned as the evaluator aligns its buffers.
    assert not doubled_array.flags.owndata and type(doubled_array.base).__name__ == "PyCapsule"
    assert flat.__array_interface__["data"][0] == doubled_array.__array_interface__["data"][0]
    assert doubled_array.__array_interface__["data"][0] % 64 == 0
    np.testing.assert_array_equal(flat, np.arange(24) * 2)
    doubled_array[0, 0] = 100
    assert flat[0] == 100 and array[0, 0] == 0

    read_only = array.copy()
    read_only.flags.writeable = False
    assert not zc.evaluate(graph, [read_only])[0].flags.writeable


def test_values_asked_for_come_back_in_their_order():
    graph = zc.Graph()
    x = graph.host_input("x", (2,))
    y = graph.gelu(x)
    z = graph.add(y, x)
    graph.mark_output(z)
    array = np.array([1, -1], np.float32)
    y_array, x_array, z_array = zc.evaluate(graph, [array], values=[y, x, z])
    np.testing.assert_array_equal(z_array, zc.evaluate(graph, [array])[0])
    assert x_array.base is array and zc.evaluate(graph, [array], values=[]) == []
    other = zc.Graph()
    foreign = [other.host_input("v", ()) for _ in range(9)][-1]
    with pytest.raises(zc.EvalError) as unknown:
        zc.evaluate(graph, [array], values=[y, foreign])
    assert unknown.value.kind == "UnknownValue"


@pytest.mark.parametrize(
    "array, kind, message",
    [
        ([[1, 2, 3]] * 2, "InputType", 'input "x" (input 0) is a list, not a NumPy array of float32'),
        (np.ones((2, 3)), "InputType", 'input "x" (input 0) has dtype float64; evaluate takes float32 arrays and converts nothing'),
        (np.ones((2, 3), ">f4"), "InputType", 'input "x" (input 0) has dtype >f4; evaluate takes float32 arrays and converts nothing'),
        (np.ones((3, 2), np.float32).T, "InputLayout", 'input "x" (input 0) is not C-contiguous; evaluate reads arrays in row-major order and copies nothing (numpy.ascontiguousarray makes a copy that is)'),
        (np.frombuffer(bytes(25), np.float32, 6, 1).reshape(2, 3), "InputLayout", 'input "x" (input 0) is not aligned for float32'),
        (np.ones((3, 2), np.float32), "InputShape", None),
        (np.ones((2, 3, 1), np.float32), "InputShape", None),
    ],
    ids=["list", "float64", "big-endian", "transposed", "unaligned", "other-shape", "other-rank"],
)
def test_an_array_that_does_not_fit_is_refused_naming_the_input(array, kind, message):
    graph = zc.Graph()
    x = graph.host_input("x", (2, 3))
    graph.mark_output(graph.gelu(x))
    for inputs, label in (([array], 'input "x" (input 0)'), ({"x": array}, 'input "x"')):
        with pytest.raises(zc.EvalError) as raised:
            zc.evaluate(graph, inputs)
        assert raised.value.kind == kind and label in str(raised.value)
        assert str(raised.value) == raised.value.message and isinstance(raised.value, ValueError)
    if message is not None:
        with pytest.raises(zc.EvalError) as raised:
            zc.evaluate(graph, [array])
        assert str(raised.value) == message


@pytest.mark.parametrize(
    "inputs, kind",
    [
        (lambda a: [], "InputCount"),
        (lambda a: [a, a], "InputCount"),
        (lambda a: {}, "MissingInput"),
        (lambda a: {"x": a, "y": a}, "UnknownInput"),
    ],
)
def test_the_evaluators_own_refusals_come_through_with_their_kind(inputs, kind):
    graph = zc.Graph()
    graph.mark_output(graph.gelu(graph.host_input("x", (2,))))
    with pytest.raises(zc.EvalError) as raised:
        zc.evaluate(graph, inputs(np.ones(2, np.float32)))
    assert raised.value.kind == kind


def test_inputs_given_other_than_as_a_dict_or_a_sequence_are_a_type_error():
    graph = zc.Graph()
    graph.host_input("x", (2,))
    for inputs in ("x", 3, None):
        with pytest.raises(TypeError):
            zc.evaluate(graph, inputs)
    with pytest.raises(TypeError) as raised:
        zc.evaluate(graph, {1: np.ones(2, np.float32)})
    assert str(raised.value) == "the names of inputs are str, not int"
