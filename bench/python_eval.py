#!/usr/bin/python3
"""The transformer block evaluated from Python through the zel_codegen package, beside the same
evaluation from C++ (build/bin/zel-eval-block), for bench/compare.sh.

  python_eval.py --block-program PROGRAM [--shapes B:S,...] [--threads T] [--repeats R] [--rounds K]

For each batch B and sequence S (default 1:128,8:128): writes the block's inputs as .npy files,
then K times, alternately, runs PROGRAM on them (R evaluations, the median of which it reports) and
R evaluations of the same graph on the same arrays from Python, timed alike: the thread's processor
time on one thread, the wall clock on several. Checks that Python's outputs are the C++ program's,
byte for byte, and prints a table of the medians of the rounds' medians and their ratio. The
graph comes from crates/zel-python/examples/transformer_block.py, the recipe of the C++ example
that the program builds. Needs PYTHONPATH to reach the package (build/python).
"""

import argparse
import os
import sys

parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("--block-program", required=True)
parser.add_argument("--shapes", default="1:128,8:128")
parser.add_argument("--threads", type=int, default=1)
parser.add_argument("--repeats", type=int, default=7)
parser.add_argument("--rounds", type=int, default=3)
args = parser.parse_args()
# OpenBLAS takes its thread count when it loads, with NumPy or the package.
os.environ["OPENBLAS_NUM_THREADS"] = os.environ["OMP_NUM_THREADS"] = str(args.threads)

import json  # noqa: E402
import math  # noqa: E402
import statistics  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "crates" / "zel-python" / "examples"))

import zel_codegen as zc  # noqa: E402
from transformer_block import transformer_block  # noqa: E402

clock = time.thread_time if args.threads == 1 else time.perf_counter


def inputs_of(graph, seed=1):
    """Weights uniform in +-1/sqrt(fan-in), the host input in +-1."""
    rng = np.random.default_rng(seed)
    arrays = {}
    for given in graph.inputs:
        scale = 1 / math.sqrt(given.shape[0]) if given.kind == zc.GraphInputKind.Parameter and len(given.shape) == 2 else 1.0
        arrays[given.name] = rng.uniform(-scale, scale, given.shape).astype(np.float32)
    return arrays


def python_block_ms(graph, arrays):
    samples = []
    for _ in range(args.repeats):
        start = clock()
        outputs = zc.evaluate(graph, arrays)
        samples.append((clock() - start) * 1e3)
    return statistics.median(samples), outputs


def compare(batch, sequence, directory):
    graph = transformer_block(batch=batch, sequence=sequence)
    arrays = inputs_of(graph)
    for name, array in arrays.items():
        np.save(directory / f"{name}.npy", array)
    command = [args.block_program, "--batch", str(batch), "--sequence", str(sequence), "--threads",
               str(args.threads), "--repeats", str(args.repeats), "--dir", str(directory)]
    cpp, python = [], []
    for _ in range(args.rounds):
        run = subprocess.run(command, check=True, capture_output=True, text=True)
        cpp.append(json.loads(run.stdout)["block_ms"])
        milliseconds, outputs = python_block_ms(graph, arrays)
        python.append(milliseconds)
        for index, output in enumerate(outputs):
            written = np.load(directory / f"output-{index}.npy")
            if output.tobytes() != written.tobytes():
                sys.exit(f"python_eval: output {index} differs from the C++ program's at {batch}:{sequence}")
    return statistics.median(cpp), statistics.median(python)


def main():
    rows = []
    with tempfile.TemporaryDirectory() as directory:
        for shape in args.shapes.split(","):
            batch, sequence = (int(n) for n in shape.split(":"))
            cpp_ms, python_ms = compare(batch, sequence, Path(directory))
            rows.append((f"{batch}", f"{sequence}", f"{cpp_ms:.2f}", f"{python_ms:.2f}", f"{python_ms / cpp_ms:.3f}"))
    header = ("batch", "sequence", "C++ ms", "Python ms", "Python / C++")
    widths = [max(len(row[i]) for row in (header, *rows)) for i in range(len(header))]
    print(f"the transformer block evaluated from Python and from C++, {args.threads} thread(s): "
          f"medians of {args.rounds} alternating rounds of {args.repeats} (outputs equal byte for byte)")
    for row in (header, *rows):
        print("  ".join(cell.rjust(width) for cell, width in zip(row, widths)))


main()
