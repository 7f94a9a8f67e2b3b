"""Tensor computations as graphs whose shapes are checked the moment they are built."""

import enum
import os
from collections.abc import Callable, Iterator, Mapping, Sequence
from typing import Any, Generic, TypeVar, overload

import numpy as np
import numpy.typing as npt

__version__: str

_T = TypeVar("_T")
_Extents = Sequence[int] | npt.NDArray[np.integer[Any]]
_Yields = ValueId | Sequence[ValueId]

class ValueId:
    """A value (a tensor) of a graph or of a repeat body: an input or an operation's result."""
    @property
    def number(self) -> int:
        """The identifier's number, from 0."""
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __lt__(self, other: ValueId) -> bool: ...
    def __le__(self, other: ValueId) -> bool: ...
    def __gt__(self, other: ValueId) -> bool: ...
    def __ge__(self, other: ValueId) -> bool: ...
    def __hash__(self) -> int: ...

class OperationId:
    """An operation of a graph or of a repeat body: its position in append order."""
    @property
    def number(self) -> int:
        """The identifier's number, from 0."""
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __lt__(self, other: OperationId) -> bool: ...
    def __le__(self, other: OperationId) -> bool: ...
    def __gt__(self, other: OperationId) -> bool: ...
    def __ge__(self, other: OperationId) -> bool: ...
    def __hash__(self) -> int: ...

class ValueSequenceId:
    """A named sequence of values of a graph, for repeats to iterate."""
    @property
    def number(self) -> int:
        """The identifier's number, from 0."""
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __lt__(self, other: ValueSequenceId) -> bool: ...
    def __le__(self, other: ValueSequenceId) -> bool: ...
    def __gt__(self, other: ValueSequenceId) -> bool: ...
    def __ge__(self, other: ValueSequenceId) -> bool: ...
    def __hash__(self) -> int: ...

class GraphInputKind(enum.Enum):
    """What a graph input stands for."""
    Host = 0
    Parameter = 1

class OperationKind(enum.Enum):
    """What an operation computes."""
    Gemm = 0
    Gelu = 1
    Add = 2
    View = 3
    FlashAttention = 4
    Repeat = 5
    Transpose = 6
    LayerNorm = 7
    Relu = 8

class GraphInput:
    """A named input of a graph and the value that stands for it."""
    @property
    def name(self) -> str: ...
    @property
    def kind(self) -> GraphInputKind: ...
    @property
    def value(self) -> ValueId: ...
    @property
    def shape(self) -> tuple[int, ...]: ...

class Operation:
    """An operation as the graph holds it, read for code generators: a copy."""
    @property
    def id(self) -> OperationId: ...
    @property
    def kind(self) -> OperationKind: ...
    @property
    def inputs(self) -> tuple[ValueId, ...]: ...
    @property
    def results(self) -> tuple[ValueId, ...]: ...
    @property
    def options(self) -> dict[str, Any]: ...
    @property
    def body(self) -> Region | None: ...

class Region:
    """A repeat's body: its own values and operations, numbered from 0."""
    @property
    def arguments(self) -> tuple[ValueId, ...]: ...
    @property
    def operations(self) -> tuple[Operation, ...]: ...
    @property
    def yields(self) -> tuple[ValueId, ...]: ...
    @property
    def value_shapes(self) -> dict[ValueId, tuple[int, ...]]: ...

class ValueSequence:
    """A named sequence of values of a graph."""
    @property
    def id(self) -> ValueSequenceId: ...
    @property
    def name(self) -> str: ...
    @property
    def values(self) -> tuple[ValueId, ...]: ...

class GraphList(Sequence[_T], Generic[_T]):
    """One of a graph's lists, read live and read-only; items are copies."""
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int) -> _T: ...
    @overload
    def __getitem__(self, index: slice) -> tuple[_T, ...]: ...
    def __iter__(self) -> Iterator[_T]: ...

class Graph:
    """A tensor computation whose shapes are checked as it is built."""
    def __init__(self) -> None: ...
    def host_input(self, name: str, shape: _Extents) -> ValueId:
        """Adds a named input of data the host supplies; returns its ValueId."""
    def parameter(self, name: str, shape: _Extents) -> ValueId:
        """Adds a named input that is a parameter (a weight); returns its ValueId."""
    def gemm(
        self, left: ValueId, right: ValueId, *, transpose_left: bool = False, transpose_right: bool = False
    ) -> ValueId:
        """Batched matrix multiplication: [..., rows, inner] @ [..., inner, columns] -> [..., rows, columns]."""
    def view(self, input: ValueId, shape: _Extents) -> ValueId:
        """The input seen under other extents of the same element count, none of them 0."""
    def flash_attention(
        self, query: ValueId, key: ValueId, value: ValueId, *, causal: bool = False, scale: float | None = None
    ) -> ValueId:
        """Fused attention: [..., rows, width], [..., keys, width], [..., keys, vw] -> [..., rows, vw]."""
    def gelu(self, input: ValueId) -> ValueId:
        """Element-wise GELU; the result has the input's shape."""
    def add(self, left: ValueId, right: ValueId) -> ValueId:
        """Element-wise sum, the two shapes broadcast against each other."""
    def relu(self, input: ValueId) -> ValueId:
        """Element-wise ReLU, max(x, 0); the result has the input's shape."""
    def transpose(self, input: ValueId, permutation: _Extents) -> ValueId:
        """The input with its axes reordered: axis i of the result is axis permutation[i] of the input."""
    def layer_norm(
        self, x: ValueId, scale: ValueId, bias: ValueId, *, axis: int = -1, epsilon: float = 1e-5
    ) -> ValueId:
        """Layer normalization over the axes from `axis` to the last, then scaled and shifted."""
    def repeat(
        self,
        count: int,
        carried: Sequence[ValueId],
        body: Callable[[RepeatBody], _Yields],
        *,
        invariant: Sequence[ValueId] = (),
        iterated: Sequence[ValueSequenceId] = (),
    ) -> tuple[ValueId, ...]:
        """A loop whose body `body` builds; returns the carried values after the last iteration."""
    def mark_output(self, value: ValueId) -> None:
        """Marks a value as an output of the graph."""
    def value_sequence(self, name: str, values: Sequence[ValueId]) -> ValueSequenceId:
        """Makes a named sequence of values of one shape, for repeats to iterate."""
    def value_shape(self, value: ValueId) -> tuple[int, ...] | None:
        """The shape of a value, or None when the graph has no such value."""
    @property
    def inputs(self) -> GraphList[GraphInput]:
        """The inputs in the order they were added."""
    @property
    def operations(self) -> GraphList[Operation]:
        """The operations in append order, a dependency order."""
    @property
    def outputs(self) -> GraphList[ValueId]:
        """The values marked as outputs, in the order they were first marked."""
    @property
    def sequences(self) -> GraphList[ValueSequence]:
        """The value sequences."""
    def __len__(self) -> int: ...
    def __copy__(self) -> Graph: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Graph: ...

class RepeatBody:
    """The scope in which a repeat's body is built, valid during the call that builds it."""
    def gemm(
        self, left: ValueId, right: ValueId, *, transpose_left: bool = False, transpose_right: bool = False
    ) -> ValueId:
        """Batched matrix multiplication, as Graph.gemm."""
    def view(self, input: ValueId, shape: _Extents) -> ValueId:
        """The input seen under other extents, as Graph.view."""
    def flash_attention(
        self, query: ValueId, key: ValueId, value: ValueId, *, causal: bool = False, scale: float | None = None
    ) -> ValueId:
        """Fused attention, as Graph.flash_attention."""
    def gelu(self, input: ValueId) -> ValueId:
        """Element-wise GELU, as Graph.gelu."""
    def add(self, left: ValueId, right: ValueId) -> ValueId:
        """Element-wise sum with broadcasting, as Graph.add."""
    def relu(self, input: ValueId) -> ValueId:
        """Element-wise ReLU, as Graph.relu."""
    def transpose(self, input: ValueId, permutation: _Extents) -> ValueId:
        """The input with its axes reordered, as Graph.transpose."""
    def layer_norm(
        self, x: ValueId, scale: ValueId, bias: ValueId, *, axis: int = -1, epsilon: float = 1e-5
    ) -> ValueId:
        """Layer normalization, as Graph.layer_norm."""
    def repeat(
        self,
        count: int,
        carried: Sequence[ValueId],
        body: Callable[[RepeatBody], _Yields],
        *,
        invariant: Sequence[ValueId] = (),
        iterated: Sequence[ValueSequenceId] = (),
    ) -> tuple[ValueId, ...]:
        """A nested loop, as Graph.repeat."""
    def value_shape(self, value: ValueId) -> tuple[int, ...] | None:
        """The shape of a value of the body, or None."""
    @property
    def carried(self) -> tuple[ValueId, ...]:
        """The arguments that stand for the carried values."""
    @property
    def invariant(self) -> tuple[ValueId, ...]:
        """The arguments that stand for the invariant values."""
    @property
    def iterated(self) -> tuple[ValueId, ...]:
        """The arguments that stand for the iterated sequences' members."""
    @property
    def depth(self) -> int:
        """How many bodies enclose the operations appended here."""

class GraphError(ValueError):
    """A request the graph refused; the graph is left exactly as it was."""

class EmptyName(GraphError):
    """A name that must not be empty was empty."""

class UnknownValue(GraphError):
    """An operand that the graph (or the repeat body) does not know."""
    value: ValueId

class UnknownSequence(GraphError):
    """A value sequence that the graph does not know."""
    sequence: ValueSequenceId

class EmptyRepeat(GraphError):
    """A repeat with nothing to repeat: a count of 0, or no carried value."""

class ShortSequence(GraphError):
    """A value sequence holds fewer values than a repeat's count requires."""
    sequence: ValueSequenceId
    available: int
    required: int

class YieldArity(GraphError):
    """A repeat body yields another number of values than the repeat carries."""
    expected: int
    actual: int

class InvalidShape(GraphError):
    """A shape rule refused the shapes of its operands."""
    message: str

class SequenceShape(GraphError):
    """A member of a new value sequence has another shape than the first member."""
    entry: int

class YieldShape(GraphError):
    """A value a repeat body yields has another shape than its carried value."""
    index: int

class GraphFileError(ValueError):
    """A text or file that is not a graph, and where."""
    line: int
    column: int
    message: str
    path: str | None

class EvalError(ValueError):
    """An evaluation refused before anything ran."""
    kind: str
    message: str

def to_text(graph: Graph) -> str:
    """The graph's text form, which parse_graph reads back."""

def to_dot(graph: Graph) -> str:
    """The graph as a Graphviz DOT digraph."""

def parse_graph(text: str | bytes) -> Graph:
    """Reads a graph from its text form; GraphFileError with the line and column of an error."""

def read_graph(path: str | os.PathLike[str]) -> Graph:
    """Reads a graph from a file of its text form."""

def evaluate(
    graph: Graph,
    inputs: Mapping[str, npt.NDArray[np.float32]] | Sequence[npt.NDArray[np.float32]],
    *,
    values: Sequence[ValueId] | None = None,
) -> list[npt.NDArray[np.float32]]:
    """Runs the graph on float32 arrays, read in place, and returns its outputs as arrays."""
