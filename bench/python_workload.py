#!/usr/bin/python3
"""The transformer-stack workload built from Python through the zel_codegen package, beside PyTorch
on the meta device driven from the same interpreter, for bench/compare.sh.

  python_workload.py [--layers L] [--repeats R]

In this one process, alternately, R runs of each case: ours (a), the 11·L operations appended to a
graph whose 6·L + 1 leaves are prebuilt, and (b), the whole stack from an empty graph; PyTorch's
meta forward (its parameters prebuilt, as (a)'s leaves) and the same with autograd. Times are the
thread's processor time with the collector off, as bench/peers/harness.py takes them. Prints a
table of the medians in microseconds per layer, and each PyTorch case as a multiple of ours (a),
the case doing the same work, and of ours (b). Needs PYTHONPATH to reach the package
(build/python) and Debian's python3-torch.
"""

import argparse
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "peers"))

import harness  # noqa: E402
import torch_workload  # noqa: E402
import zel_codegen as zc  # noqa: E402


def leaves(graph, layers, bad=False):
    x = graph.host_input("x", harness.MODEL)
    names = list(harness.WEIGHTS)
    weights = [
        [graph.parameter(name, shape) for name, shape in zip(names, shapes)]
        for shapes in harness.weight_shapes(layers, bad)
    ]
    return x, weights


def stack(graph, x, weights, on_layer=None):
    """The fused-attention form of the workload, 11 operations per layer."""
    gemm, view, attention = graph.gemm, graph.view, graph.flash_attention
    split, model = harness.SPLIT, harness.MODEL
    for wq, wk, wv, wo, w1, w2 in weights:
        q = gemm(x, wq)
        k = gemm(x, wk)
        v = gemm(x, wv)
        qh = view(q, split)
        kh = view(k, split)
        vh = view(v, split)
        o = attention(qh, kh, vh)
        o2 = view(o, model)
        y = gemm(o2, wo)
        h = gemm(y, w1)
        x = gemm(h, w2)
        if on_layer:
            on_layer((q, k, v, qh, kh, vh, o, o2, y, h, x))
    return x


# Every result of one layer and the shape it must have, in stack()'s order.
LAYER_SHAPES = tuple(
    harness.LAYER_OUTPUTS[name] for name in ("q", "k", "v", "qh", "kh", "vh", "o", "o2", "y", "h", "x_next")
)


def check_stack(layers):
    """Builds the stack outside the timing and checks every result's shape."""
    graph = zc.Graph()
    x, weights = leaves(graph, layers)
    seen = []
    output = stack(graph, x, weights, lambda results: seen.append(tuple(graph.value_shape(v) for v in results)))
    assert seen == [LAYER_SHAPES] * layers and graph.value_shape(output) == harness.MODEL
    assert len(graph) == 11 * layers and len(graph.inputs) == 6 * layers + 1


def refuses():
    graph = zc.Graph()
    x, weights = leaves(graph, 2, bad=True)
    completed = []
    try:
        stack(graph, x, weights, completed.append)
    except zc.InvalidShape as refused:
        assert len(completed) == 1 and refused.message == "GEMM inner dimensions do not match"
        assert len(graph) == 21, "layer 1 stopped at its last product, having appended ten"
        return
    raise AssertionError("layer 1's w2 of shape [2049, 512] was accepted")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--layers", type=int, default=1000)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    if args.layers < 1 or args.repeats < 1:
        parser.error("--layers and --repeats: at least 1")
    layers = args.layers

    refuses()
    torch_workload.refuses()
    check_stack(layers)

    def prebuilt():
        graph = zc.Graph()
        x, weights = leaves(graph, layers)
        return lambda: (graph, stack(graph, x, weights))

    def from_empty():
        def region():
            graph = zc.Graph()
            x, weights = leaves(graph, layers)
            return graph, stack(graph, x, weights)

        return region

    torch_forward, torch_forward_check = torch_workload.setup_forward(layers)
    torch_autograd, torch_autograd_check = torch_workload.setup_forward_autograd(layers)
    cases = {
        "ours (a) leaves prebuilt, from Python": (prebuilt, None),
        "ours (b) from an empty graph, from Python": (from_empty, None),
        "torch meta forward": (lambda: torch_forward, torch_forward_check),
        "torch meta forward_autograd": (lambda: torch_autograd, torch_autograd_check),
    }
    times = {name: [] for name in cases}
    for _ in range(args.repeats):
        for name, (setup, check) in cases.items():
            elapsed, result = harness._timed(setup())
            times[name].append(elapsed / 1e3 / layers)
            if check:
                check(result)
            else:
                graph, output = result
                assert graph.value_shape(output) == harness.MODEL and len(graph) == 11 * layers

    medians = {name: statistics.median(samples) for name, samples in times.items()}
    ours_a, ours_b = medians["ours (a) leaves prebuilt, from Python"], medians["ours (b) from an empty graph, from Python"]
    header = ("case", "us/layer", "x ours (a)", "x ours (b)")
    rows = [
        (name, f"{us:.2f}", "" if name.startswith("ours") else f"{us / ours_a:.1f}x",
         "" if name.startswith("ours") else f"{us / ours_b:.1f}x")
        for name, us in medians.items()
    ]
    widths = [max(len(row[i]) for row in (header, *rows)) for i in range(len(header))]
    print(f"transformer stack built from Python, L = {layers}: medians of {args.repeats} alternating runs in one process")
    for row in (header, *rows):
        print("  ".join([row[0].ljust(widths[0])] + [cell.rjust(w) for cell, w in zip(row[1:], widths[1:])]))


if __name__ == "__main__":
    main()
