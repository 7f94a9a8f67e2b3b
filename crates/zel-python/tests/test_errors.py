"""Every refusal of the graph as its own exception class, with its fields and the library's text."""

import pytest

import zel_codegen as zc


def foreign_value(number):
    """A ValueId with the given number, from a graph of its own."""
    other = zc.Graph()
    return [other.host_input("v", ()) for _ in range(number + 1)][-1]


def foreign_sequence(number):
    other = zc.Graph()
    return [other.value_sequence("s", []) for _ in range(number + 1)][-1]


def graph_with(*shapes):
    graph = zc.Graph()
    return graph, [graph.host_input(f"x{n}", shape) for n, shape in enumerate(shapes)]


def empty_name():
    graph = zc.Graph()
    graph.parameter("", (1,))


def unknown_value():
    graph, (x,) = graph_with((2, 2))
    graph.add(x, foreign_value(7))


def unknown_sequence():
    graph, (x,) = graph_with((2, 2))
    graph.repeat(1, [x], lambda body: body.carried, iterated=[foreign_sequence(3)])


def empty_repeat():
    graph, (x,) = graph_with((2, 2))
    graph.repeat(2, [], lambda body: ())


def short_sequence():
    graph, (x, y) = graph_with((2, 2), (2, 2))
    graph.value_sequence("unused", [])
    layers = graph.value_sequence("layers", [y, y])
    graph.repeat(3, [x], lambda body: body.carried, iterated=[layers])


def yield_arity():
    graph, (x,) = graph_with((2, 2))
    graph.repeat(2, [x], lambda body: body.carried * 2)


def invalid_shape():
    graph, (x,) = graph_with((2, 3))
    graph.gemm(x, x)


def sequence_shape():
    graph, (x, y) = graph_with((2, 2), (2, 3))
    graph.value_sequence("mixed", [x, x, y])


def yield_shape():
    graph, (x,) = graph_with((2, 2))
    graph.repeat(2, [x], lambda body: body.view(body.carried[0], (4,)))


@pytest.mark.parametrize(
    "request_, error, fields, text",
    [
        (empty_name, zc.EmptyName, {}, "EmptyName"),
        (unknown_value, zc.UnknownValue, {"value": 7}, "UnknownValue(ValueId(7))"),
        (unknown_sequence, zc.UnknownSequence, {"sequence": 3}, "UnknownSequence(ValueSequenceId(3))"),
        (empty_repeat, zc.EmptyRepeat, {}, "EmptyRepeat"),
        (
            short_sequence,
            zc.ShortSequence,
            {"sequence": 1, "available": 2, "required": 3},
            "ShortSequence { sequence: ValueSequenceId(1), available: 2, required: 3 }",
        ),
        (yield_arity, zc.YieldArity, {"expected": 1, "actual": 2}, "YieldArity { expected: 1, actual: 2 }"),
        (
            invalid_shape,
            zc.InvalidShape,
            {"message": "GEMM inner dimensions do not match"},
            'InvalidShape("GEMM inner dimensions do not match")',
        ),
        (sequence_shape, zc.SequenceShape, {"entry": 2}, "SequenceShape { entry: 2 }"),
        (yield_shape, zc.YieldShape, {"index": 0}, "YieldShape { index: 0 }"),
    ],
    ids=lambda value: value.__name__ if callable(value) else "",
)
def test_each_variant_is_its_own_class_with_its_fields_and_the_debug_text(request_, error, fields, text):
    with pytest.raises(error) as raised:
        request_()
    assert type(raised.value) is error
    assert isinstance(raised.value, zc.GraphError) and isinstance(raised.value, ValueError)
    assert str(raised.value) == text
    for name, expected in fields.items():
        value = getattr(raised.value, name)
        assert (value.number if isinstance(value, (zc.ValueId, zc.ValueSequenceId)) else value) == expected
    assert error.__module__ == "zel_codegen" and error.__doc__


def test_every_variant_has_a_class():
    variants = {cls for cls in vars(zc).values() if isinstance(cls, type) and issubclass(cls, zc.GraphError)}
    assert len(variants - {zc.GraphError}) == 9


def test_an_invalid_shape_carries_its_message_which_the_text_quotes():
    graph, (x,) = graph_with((2, 3))
    with pytest.raises(zc.InvalidShape) as raised:
        graph.add(x, graph.host_input("y", (4, 5)))
    assert raised.value.message == "dimensions 2 and 4 cannot be broadcast"
    assert str(raised.value) == 'InvalidShape("dimensions 2 and 4 cannot be broadcast")'


def test_the_graph_takes_the_next_request_with_the_numbers_a_refused_one_would_have_had():
    graph, (x,) = graph_with((2, 3))
    with pytest.raises(zc.InvalidShape):
        graph.view(x, (7,))
    assert graph.gelu(x).number == 1 and graph.operations[0].id.number == 0
