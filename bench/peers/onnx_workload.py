#!/usr/bin/python3
"""ONNX shape inference on a stack of transformer layers.

Cases:
  infer        infer_shapes on a model built beforehand
  build_infer  building the model with onnx.helper, then infer_shapes

Each layer is 14 nodes: 8 MatMul, 4 Reshape, 1 Transpose (ONNX MatMul has no
transpose flag, so the transposed keys are a node of their own) and 1 Softmax.
The two reshape targets are int64 initializers shared by every layer.
"""

from onnx import TensorProto, helper, shape_inference

import harness

FLOAT = TensorProto.FLOAT
TO_HEADS, TO_MODEL = "to_heads", "to_model"

def node(op, inputs, output, **attributes):
    return helper.make_node(op, inputs, [output], **attributes)


def build(layers, bad=False):
    inputs = [helper.make_tensor_value_info("x", FLOAT, harness.MODEL)]
    nodes = []
    x = "x"
    for layer, shapes in enumerate(harness.weight_shapes(layers, bad)):
        n = {name: f"{layer}.{name}" for name in (*harness.WEIGHTS, *harness.LAYER_OUTPUTS)}
        for weight, shape in zip(harness.WEIGHTS, shapes):
            inputs.append(helper.make_tensor_value_info(n[weight], FLOAT, shape))
        nodes += [
            node("MatMul", [x, n["wq"]], n["q"]),
            node("MatMul", [x, n["wk"]], n["k"]),
            node("MatMul", [x, n["wv"]], n["v"]),
            node("Reshape", [n["q"], TO_HEADS], n["qh"]),
            node("Reshape", [n["k"], TO_HEADS], n["kh"]),
            node("Reshape", [n["v"], TO_HEADS], n["vh"]),
            node("Transpose", [n["kh"]], n["kt"], perm=[0, 2, 1]),
            node("MatMul", [n["qh"], n["kt"]], n["s"]),
            node("Softmax", [n["s"]], n["p"], axis=-1),
            node("MatMul", [n["p"], n["vh"]], n["o"]),
            node("Reshape", [n["o"], TO_MODEL], n["o2"]),
            node("MatMul", [n["o2"], n["wo"]], n["y"]),
            node("MatMul", [n["y"], n["w1"]], n["h"]),
            node("MatMul", [n["h"], n["w2"]], n["x_next"]),
        ]
        x = n["x_next"]
    targets = [
        helper.make_tensor(TO_HEADS, TensorProto.INT64, [3], harness.SPLIT),
        helper.make_tensor(TO_MODEL, TensorProto.INT64, [3], harness.MODEL),
    ]
    # The output's shape is left open so that inference, not this builder, states it.
    output = helper.make_tensor_value_info(x, FLOAT, None)
    graph = helper.make_graph(nodes, "transformer_stack", inputs, [output], targets)
    return helper.make_model(graph)


def infer(model):
    # Strict, so that a node whose shapes do not fit raises instead of being skipped.
    return shape_inference.infer_shapes(model, strict_mode=True)


def shape_of(value_info):
    return tuple(d.dim_value for d in value_info.type.tensor_type.shape.dim)


def checker(layers):
    def check(model):
        graph = model.graph
        inferred = {v.name: shape_of(v) for v in (*graph.value_info, *graph.output)}
        expected = {
            f"{layer}.{name}": shape for layer in range(layers) for name, shape in harness.LAYER_OUTPUTS.items()
        }
        assert len(graph.node) == len(harness.LAYER_OUTPUTS) * layers, len(graph.node)
        assert inferred == expected, "inferred shapes differ from the workload's"
        assert shape_of(graph.output[0]) == harness.MODEL

    return check


def refuses():
    model = build(2, bad=True)
    try:
        infer(model)
    except shape_inference.InferenceError as error:
        assert "Incompatible dimensions for matrix multiplication" in str(error), error
    else:
        raise AssertionError("layer 1's w2 of shape [2049, 512] was accepted")
    # Lenient inference leaves the node it refuses untyped: that must be layer 1's last one alone.
    graph = shape_inference.infer_shapes(model).graph
    typed = {v.name for v in (*graph.value_info, *graph.output) if shape_of(v)}
    assert {n.output[0] for n in graph.node} - typed == {"1.x_next"}


def setup_infer(layers):
    model = build(layers)
    return lambda: infer(model), checker(layers)


def setup_build_infer(layers):
    return lambda: infer(build(layers)), checker(layers)


if __name__ == "__main__":
    harness.main("onnx", {"infer": setup_infer, "build_infer": setup_build_infer}, refuses)
