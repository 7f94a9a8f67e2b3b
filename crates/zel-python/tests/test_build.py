"""Building graphs from Python: the builder's operations, their options, refusals and reading back."""

import copy
import pickle
import subprocess

import numpy as np
import pytest

import zel_codegen as zc
from transformer_block import transformer_block


def snapshot(graph):
    """Everything a refusal must leave as it was: the text form, and the numbers handed out next."""
    probe = copy.copy(graph)
    return zc.to_text(graph), probe.host_input("probe", ()).number, len(graph.sequences)


def test_the_transformer_block_built_from_python_is_the_cpp_examples(transformer_block_program):
    expected = subprocess.run(
        [transformer_block_program, "--text"], check=True, capture_output=True, text=True
    ).stdout
    graph = transformer_block()
    assert zc.to_text(graph) == expected
    assert zc.parse_graph(expected).outputs[:] == graph.outputs[:]


def test_keyword_options_reach_the_operations_and_read_back():
    graph = zc.Graph()
    x = graph.host_input("x", (4, 8, 16))
    w = graph.parameter("w", [32, 16])
    y = graph.gemm(x, w, transpose_right=True)
    assert graph.value_shape(y) == (4, 8, 32)
    t = graph.gemm(x, x, transpose_left=True)
    assert graph.value_shape(t) == (4, 16, 16)
    heads = graph.view(y, np.array([4, 8, 2, 16]))
    attended = graph.flash_attention(heads, heads, heads, causal=True, scale=0.125)
    plain = graph.flash_attention(query=heads, key=heads, value=heads)
    graph.mark_output(attended)

    operations = graph.operations
    assert [op.kind for op in operations] == [
        zc.OperationKind.Gemm,
        zc.OperationKind.Gemm,
        zc.OperationKind.View,
        zc.OperationKind.FlashAttention,
        zc.OperationKind.FlashAttention,
    ]
    assert operations[0].options == {"transpose_left": False, "transpose_right": True}
    assert operations[1].options == {"transpose_left": True, "transpose_right": False}
    assert operations[2].options == {"shape": (4, 8, 2, 16)}
    assert operations[3].options == {"causal": True, "scale": 0.125}
    assert operations[-1].options == {"causal": False, "scale": None}
    assert operations[3].inputs == (heads, heads, heads) and operations[3].results == (attended,)
    assert operations[-1].results == (plain,) and operations[-1].id.number == 4
    assert [(i.name, i.kind, i.value, i.shape) for i in graph.inputs] == [
        ("x", zc.GraphInputKind.Host, x, (4, 8, 16)),
        ("w", zc.GraphInputKind.Parameter, w, (32, 16)),
    ]
    assert list(graph.outputs) == [attended] and len(graph) == 5
    assert "causal: true, scale: 0.125" in zc.to_text(graph)


def test_transpose_layer_norm_and_relu_take_their_options_and_read_back():
    graph = zc.Graph()
    x = graph.host_input("x", (2, 8, 4, 16))
    scale, bias = graph.parameter("scale", (4, 16)), graph.parameter("bias", (4, 16))
    heads = graph.transpose(x, np.array([0, 2, 1, 3]))
    normalized = graph.layer_norm(x, scale, bias, axis=-2, epsilon=1e-6)
    body_result = graph.repeat(
        1, [x], lambda body: body.relu(body.layer_norm(body.transpose(body.carried[0], range(4)), *body.invariant, axis=2)),
        invariant=[scale, bias],
    )
    plain = graph.layer_norm(graph.relu(x), graph.parameter("g", (16,)), graph.parameter("b", (16,)))
    assert graph.value_shape(heads) == (2, 4, 8, 16)
    assert graph.value_shape(normalized) == graph.value_shape(plain) == graph.value_shape(body_result[0])
    kinds = [op.kind for op in graph.operations]
    assert kinds == [zc.OperationKind.Transpose, zc.OperationKind.LayerNorm, zc.OperationKind.Repeat,
                     zc.OperationKind.Relu, zc.OperationKind.LayerNorm]
    options = [op.options for op in graph.operations]
    assert options[0] == {"permutation": (0, 2, 1, 3)}
    assert options[1] == {"axis": -2, "epsilon": float(np.float32(1e-6))}
    assert options[3] == {} and options[4] == {"axis": -1, "epsilon": float(np.float32(1e-5))}
    body_kinds = [op.kind for op in graph.operations[2].body.operations]
    assert body_kinds == [zc.OperationKind.Transpose, zc.OperationKind.LayerNorm, zc.OperationKind.Relu]
    assert graph.operations[2].body.operations[1].options["axis"] == 2
    assert "permutation: [0, 2, 1, 3]" in zc.to_text(graph)
    assert zc.to_text(zc.parse_graph(zc.to_text(graph))) == zc.to_text(graph)
    assert [kind.name for kind in zc.OperationKind.__members__.values()] == [
        "Gemm", "Gelu", "Add", "View", "FlashAttention", "Repeat", "Transpose", "LayerNorm", "Relu"]


def test_a_refused_request_changes_nothing():
    graph = transformer_block()
    other = zc.Graph()
    foreign = [other.host_input(str(n), (1,)) for n in range(100)][-1]
    x = graph.inputs[0].value
    before = snapshot(graph)
    refusals = [
        lambda: graph.view(x, (3, 3)),
        lambda: graph.gemm(x, foreign),
        lambda: graph.host_input("", (1,)),
        lambda: graph.flash_attention(x, x, x, scale=float("nan")),
        lambda: graph.value_sequence("s", [x, graph.inputs[1].value]),
        lambda: graph.repeat(0, [x], lambda body: body.carried),
        lambda: graph.repeat(1, [x], lambda body: body.gelu(body.carried[0]) and 1 / 0),
        lambda: graph.view(x, (-1, 2)),
        lambda: graph.view(x, "ab"),
        lambda: graph.transpose(x, (0, 1, 1)),
        lambda: graph.transpose(x, (0, 1, -2)),
        lambda: graph.layer_norm(x, graph.inputs[7].value, graph.inputs[8].value),
        lambda: graph.layer_norm(x, x, x, epsilon=0.0),
    ]
    for refusal in refusals:
        with pytest.raises((zc.GraphError, ZeroDivisionError, ValueError, TypeError)):
            refusal()
        assert snapshot(graph) == before


def test_a_repeat_body_built_by_a_python_function():
    graph = zc.Graph()
    x = graph.host_input("x", (2, 3))
    w = graph.parameter("w", (3, 3))
    biases = [graph.parameter(f"b{n}", (3,)) for n in range(4)]
    layers = graph.value_sequence("biases", biases)

    def layer(body):
        assert body.depth == 1 and len(body.carried) == 1 and len(body.invariant) == 1
        (state,), (weight,), (bias,) = body.carried, body.invariant, body.iterated
        assert body.value_shape(bias) == (3,)

        def inner(nested):
            assert nested.depth == 2
            return nested.gelu(nested.carried[0])

        (activated,) = body.repeat(2, [body.add(body.gemm(state, weight), bias)], inner)
        return activated

    (result,) = graph.repeat(4, [x], layer, invariant=[w], iterated=[layers])
    assert graph.value_shape(result) == (2, 3)
    repeat = graph.operations[-1]
    assert repeat.kind == zc.OperationKind.Repeat and repeat.results == (result,)
    assert repeat.options == {
        "count": 4,
        "carried": 1,
        "invariant": 1,
        "iterated": (layers,),
    }
    body = repeat.body
    assert len(body.arguments) == 3 and len(body.yields) == 1
    assert [op.kind for op in body.operations] == [
        zc.OperationKind.Gemm,
        zc.OperationKind.Add,
        zc.OperationKind.Repeat,
    ]
    assert body.operations[-1].body.operations[0].kind == zc.OperationKind.Gelu
    assert body.value_shapes[body.yields[0]] == (2, 3)
    assert zc.to_text(zc.parse_graph(zc.to_text(graph))) == zc.to_text(graph)


def test_an_exception_in_a_body_goes_through_unchanged_and_the_body_is_closed_after():
    graph = zc.Graph()
    x = graph.host_input("x", (2, 2))
    kept = []

    class Stop(Exception):
        pass

    stop = Stop()

    def failing(body):
        kept.append(body)
        body.gelu(body.carried[0])
        raise stop

    with pytest.raises(Stop) as raised:
        graph.repeat(3, [x], failing)
    assert raised.value is stop and len(graph) == 0

    def refused_inside(body):
        return body.view(body.carried[0], (3,))

    with pytest.raises(zc.InvalidShape):
        graph.repeat(3, [x], refused_inside)

    with pytest.raises(RuntimeError) as finished:
        kept[0].gelu(kept[0].carried[0])
    assert str(finished.value) == (
        "this repeat body is finished: a RepeatBody is used only during the call that builds it"
    )
    with pytest.raises(TypeError) as not_values:
        graph.repeat(1, [x], lambda body: [body.carried[0], 3])
    assert str(not_values.value) == (
        "a repeat body's function returns the values the iteration yields: a ValueId or a "
        "sequence of them, not [ValueId(0), 3]"
    )


def test_the_enclosing_scope_cannot_change_while_a_body_is_built():
    graph = zc.Graph()
    x = graph.host_input("x", (2, 2))
    messages = []

    def meddling(body):
        with pytest.raises(RuntimeError) as graph_refused:
            graph.gelu(x)
        messages.append(str(graph_refused.value))

        def inner(nested):
            with pytest.raises(RuntimeError) as body_refused:
                body.gelu(body.carried[0])
            messages.append(str(body_refused.value))
            return nested.carried

        return body.repeat(1, body.carried, inner)

    graph.repeat(2, [x], meddling)
    assert messages == [
        "the graph cannot change while a repeat's body is being built; append to the RepeatBody "
        "that the body's function is handed",
        "the repeat body cannot change while one of its own repeats' bodies is being built; "
        "append to the RepeatBody that the inner body's function is handed",
    ]
    assert len(graph) == 1


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda g, x: g.gemm(x, 3), TypeError, "gemm() argument 'right' must be a ValueId, not int"),
        (lambda g, x: g.gemm(x, x, True), TypeError, "gemm() takes at most 2 positional arguments (3 given)"),
        (lambda g, x: g.gemm(x), TypeError, "gemm() missing required argument 'right'"),
        (lambda g, x: g.gemm(x, x, transpose=True), TypeError, "gemm() got an unexpected keyword argument 'transpose'"),
        (lambda g, x: g.gemm(x, left=x), TypeError, "gemm() got multiple values for argument 'left'"),
        (lambda g, x: g.gemm(x, x, transpose_left=1), TypeError, "gemm() argument 'transpose_left' must be a bool, not int"),
        (lambda g, x: g.host_input(b"x", (1,)), TypeError, "host_input() argument 'name' must be a str, not bytes"),
        (lambda g, x: g.view(x, "16"), TypeError, "a shape is a sequence of integer extents, not a string"),
        (lambda g, x: g.view(x, (True, 16)), TypeError, "an extent is an integer, not a bool"),
        (lambda g, x: g.view(x, 16), TypeError, "a shape is a sequence of integer extents"),
        (lambda g, x: g.view(x, (4, -4)), ValueError, "TensorShape: extent -4 at position 1 is outside [0, 4294967295]"),
        (lambda g, x: g.view(x, (2**32, 1)), ValueError, "TensorShape: extent 4294967296 at position 0 is outside [0, 4294967295]"),
        (lambda g, x: g.view(x, (2**64,)), OverflowError, None),
        (lambda g, x: g.view(x, (4.0, 4)), TypeError, None),
        (lambda g, x: g.transpose(x, (0, -1)), ValueError, "permutation: axis -1 at position 1 is outside [0, 4294967295]"),
        (lambda g, x: g.transpose(x, (0, False)), TypeError, "an axis is an integer, not a bool"),
        (lambda g, x: g.transpose(x, "01"), TypeError, "a permutation is a sequence of integer axes, not a string"),
        (lambda g, x: g.layer_norm(x, x, x, -1), TypeError, "layer_norm() takes at most 3 positional arguments (4 given)"),
        (lambda g, x: g.layer_norm(x, x, x, axis=True), TypeError, "layer_norm() argument 'axis' must be an int, not bool"),
        (lambda g, x: g.layer_norm(x, x, x, axis=1.0), TypeError, None),
        (lambda g, x: g.layer_norm(x, x, x, axis=2**31), OverflowError, "layer_norm() argument 'axis' is outside [-2147483648, 2147483647]"),
        (lambda g, x: g.layer_norm(x, x, x, epsilon="small"), TypeError, None),
        (lambda g, x: zc.Graph(x), TypeError, "Graph() takes no arguments"),
        (lambda g, x: zc.ValueId(), TypeError, "ValueId cannot be made from Python: a graph hands identifiers out"),
        (lambda g, x: zc.RepeatBody(), TypeError, "a RepeatBody cannot be made from Python: repeat() hands one to the function that builds the body"),
    ],
)
def test_arguments_are_taken_as_python_takes_them_and_never_converted(call, error, message):
    graph = zc.Graph()
    x = graph.host_input("x", (4, 4))
    with pytest.raises(error) as raised:
        call(graph, x)
    if message is not None:
        assert str(raised.value) == message
    assert len(graph) == 0 and len(graph.inputs) == 1


def test_identifiers_compare_hash_and_print_by_number():
    graph = zc.Graph()
    a, b = graph.host_input("a", ()), graph.parameter("b", ())
    sequence = graph.value_sequence("s", [a, b])
    assert a < b and a != b and a == graph.inputs[0].value and {a: 1}[graph.inputs[0].value] == 1
    assert repr(b) == "ValueId(1)" and repr(sequence) == "ValueSequenceId(0)"
    assert a != 0 and sequence.number == 0
    with pytest.raises(TypeError):
        _ = a < sequence


def test_reading_is_live_and_read_only_and_items_are_copies():
    graph = zc.Graph()
    x = graph.host_input("x", (2,))
    operations = graph.operations
    first = graph.gelu(x)
    item = operations[0]
    graph.gelu(first)
    assert len(operations) == 2 and operations[-1].inputs == (first,) and item.results == (first,)
    assert operations[::-1][0].id.number == 1 and list(reversed(operations))[1].id == item.id
    from collections.abc import Sequence

    assert isinstance(operations, Sequence) and graph.outputs.count(first) == 0
    with pytest.raises(IndexError):
        operations[2]
    with pytest.raises(TypeError):
        operations[0] = item
    with pytest.raises(AttributeError):
        item.kind = zc.OperationKind.Add


def test_repr_is_the_text_form_for_small_graphs_and_a_summary_for_large_ones():
    small = zc.Graph()
    small.host_input("x", (2,))
    assert repr(small) == 'zel-graph 1\ninput %0 "x": host [2]\n'
    large = transformer_block()
    assert repr(large) == zc.to_text(large)
    for _ in range(8):
        large.gelu(large.inputs[0].value)
    assert repr(large) == "<zel_codegen.Graph: 9 inputs, 24 operations, 2 outputs>"


def test_copies_and_pickles_are_deep_and_equal():
    graph = transformer_block()
    text = zc.to_text(graph)
    for copied in (copy.copy(graph), copy.deepcopy(graph), pickle.loads(pickle.dumps(graph))):
        assert type(copied) is zc.Graph and zc.to_text(copied) == text
        copied.gelu(copied.inputs[0].value)
        assert zc.to_text(graph) == text
