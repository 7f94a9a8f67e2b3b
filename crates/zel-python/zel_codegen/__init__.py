"""Tensor computations as graphs whose shapes are checked the moment they are built.

A Graph holds named inputs of fixed shapes and operations over them (batched GEMM, views,
transposes, fused flash attention, layer normalization, GELU, ReLU, broadcasting addition,
structured repeat). Each operation's result shape is inferred as it is appended; a request the
rules refuse raises a GraphError subclass and changes nothing. Graphs print as text (to_text) or
Graphviz DOT (to_dot), read back from text (parse_graph, read_graph), and run on NumPy float32
arrays (evaluate):

    >>> import numpy as np, zel_codegen as zc
    >>> graph = zc.Graph()
    >>> x = graph.host_input("x", (2, 3))
    >>> w = graph.parameter("w", (3, 4))
    >>> y = graph.gelu(graph.gemm(x, w))
    >>> graph.mark_output(y)
    >>> graph.value_shape(y)
    (2, 4)
    >>> [out] = zc.evaluate(graph, {"x": np.ones((2, 3), np.float32), "w": np.ones((3, 4), np.float32)})
    >>> out.shape, out.dtype
    ((2, 4), dtype('float32'))
"""

from collections.abc import Sequence as _Sequence

from ._native import (
    EmptyName,
    EmptyRepeat,
    EvalError,
    Graph,
    GraphError,
    GraphFileError,
    GraphInput,
    GraphInputKind,
    GraphList,
    InvalidShape,
    Operation,
    OperationId,
    OperationKind,
    Region,
    RepeatBody,
    SequenceShape,
    ShortSequence,
    UnknownSequence,
    UnknownValue,
    ValueId,
    ValueSequence,
    ValueSequenceId,
    YieldArity,
    YieldShape,
    __version__,
    evaluate,
    parse_graph,
    read_graph,
    to_dot,
    to_text,
)

__all__ = [
    "EmptyName",
    "EmptyRepeat",
    "EvalError",
    "Graph",
    "GraphError",
    "GraphFileError",
    "GraphInput",
    "GraphInputKind",
    "GraphList",
    "InvalidShape",
    "Operation",
    "OperationId",
    "OperationKind",
    "Region",
    "RepeatBody",
    "SequenceShape",
    "ShortSequence",
    "UnknownSequence",
    "UnknownValue",
    "ValueId",
    "ValueSequence",
    "ValueSequenceId",
    "YieldArity",
    "YieldShape",
    "evaluate",
    "parse_graph",
    "read_graph",
    "to_dot",
    "to_text",
]

# A graph's lists are read-only sequences: they take the methods Sequence builds on __len__ and
# __getitem__, and are registered as Sequences.
for _method in ("__iter__", "__contains__", "__reversed__", "index", "count"):
    setattr(GraphList, _method, getattr(_Sequence, _method))
_Sequence.register(GraphList)
del _method
