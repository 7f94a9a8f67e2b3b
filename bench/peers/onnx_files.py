#!/usr/bin/python3
"""Reading the transformer stack from files in ONNX, for the graph-file table of compare.sh.

Cases:
  load_check_infer  onnx.load of the model saved beforehand, onnx.checker.check_model and strict
                    shape_inference.infer_shapes: reading a model file and checking its shapes
  parse_text        onnx.parser.parse_model on the same model in ONNX's text syntax, written
                    beforehand: parsing alone, no shape is checked

Prints one JSON record per case and layer count, as harness.py does, with the size of what was read.
"""

import argparse
import json
import os
import statistics
import tempfile

import onnx
import onnx.checker
import onnx.parser
from onnx import TensorProto, helper, shape_inference

import harness
import onnx_workload


def text_syntax(layers):
    """The model onnx_workload.build makes, written in ONNX's text syntax."""

    def dims(shape):
        return ",".join(str(extent) for extent in shape)

    inputs = [f"float[{dims(harness.MODEL)}] x"]
    nodes = []
    x = "x"
    for layer, shapes in enumerate(harness.weight_shapes(layers)):
        def n(name):
            return f"l{layer}_{name}"

        for weight, shape in zip(harness.WEIGHTS, shapes):
            inputs.append(f"float[{dims(shape)}] {n(weight)}")
        nodes += [
            f"{n('q')} = MatMul({x}, {n('wq')})",
            f"{n('k')} = MatMul({x}, {n('wk')})",
            f"{n('v')} = MatMul({x}, {n('wv')})",
            f"{n('qh')} = Reshape({n('q')}, to_heads)",
            f"{n('kh')} = Reshape({n('k')}, to_heads)",
            f"{n('vh')} = Reshape({n('v')}, to_heads)",
            f"{n('kt')} = Transpose <perm = [0, 2, 1]> ({n('kh')})",
            f"{n('s')} = MatMul({n('qh')}, {n('kt')})",
            f"{n('p')} = Softmax <axis = -1> ({n('s')})",
            f"{n('o')} = MatMul({n('p')}, {n('vh')})",
            f"{n('o2')} = Reshape({n('o')}, to_model)",
            f"{n('y')} = MatMul({n('o2')}, {n('wo')})",
            f"{n('h')} = MatMul({n('y')}, {n('w1')})",
            f"{n('x_next')} = MatMul({n('h')}, {n('w2')})",
        ]
        x = n("x_next")
    return (
        "<\n"
        f"  ir_version: {onnx.IR_VERSION},\n"
        f'  opset_import: ["" : {onnx.defs.onnx_opset_version()}]\n'
        ">\n"
        f"transformer_stack ({', '.join(inputs)}) => (float[{dims(harness.MODEL)}] {x})\n"
        f"  <int64[3] to_heads = {{{dims(harness.SPLIT)}}}, int64[3] to_model = {{{dims(harness.MODEL)}}}>\n"
        "{\n  " + "\n  ".join(nodes) + "\n}\n"
    )


def check_shapes(layers):
    def check(model):
        assert len(model.graph.node) == len(harness.LAYER_OUTPUTS) * layers, len(model.graph.node)
        inferred = shape_inference.infer_shapes(model, strict_mode=True)
        assert onnx_workload.shape_of(inferred.graph.output[0]) == harness.MODEL

    return check


def setup_load_check_infer(layers, directory):
    path = os.path.join(directory, f"stack-{layers}.onnx")
    model = onnx_workload.build(layers)
    # The checker wants the output's shape stated; inference then confirms it.
    output = model.graph.output[0]
    output.CopyFrom(helper.make_tensor_value_info(output.name, TensorProto.FLOAT, harness.MODEL))
    onnx.save(model, path)

    def region():
        model = onnx.load(path)
        onnx.checker.check_model(model)
        return onnx_workload.infer(model)

    return region, onnx_workload.checker(layers), os.path.getsize(path)


def setup_parse_text(layers, directory):
    text = text_syntax(layers)
    return lambda: onnx.parser.parse_model(text), check_shapes(layers), len(text.encode())


CASES = {"load_check_infer": setup_load_check_infer, "parse_text": setup_parse_text}


def main():
    parser = argparse.ArgumentParser(description="ONNX reading the transformer stack from files")
    parser.add_argument("--layers", type=int, nargs="+", default=[1000])
    parser.add_argument("--repeats", type=int, default=7, help="timed runs; the median is reported")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        for name, setup in CASES.items():
            for layers in args.layers:
                region, check, size = setup(layers, directory)
                times = []
                for _ in range(args.repeats):
                    elapsed, result = harness._timed(region)
                    times.append(elapsed)
                check(result)
                median = statistics.median(times)
                record = {
                    "peer": "onnx",
                    "case": name,
                    "layers": layers,
                    "us_per_layer": round(median / 1e3 / layers, 2),
                    "mb_per_s": round(size / (median / 1e9) / 1e6, 2),
                    "bytes": size,
                    "runs": args.repeats,
                }
                print(json.dumps(record), flush=True)


if __name__ == "__main__":
    main()
