#!/usr/bin/python3
"""The transformer block evaluated from Python through the zel_codegen package, beside the same
evaluations from C++ (build/bin/zel-eval-repeated), for bench/compare.sh.

  python_eval.py --block-program PROGRAM [--shapes B:S,...] [--threads T] [--repeats R] [--rounds K]

For each batch B and sequence S (default 1:128,8:128): writes the block's inputs as .npy files,
then K times, alternately, runs PROGRAM on them and this script's --run on them, each a fresh
process that reads the files, builds the block, evaluates it R times back to back and reports the
median: the thread's processor time on one thread, the wall clock on several. Fresh processes doing
the same work keep the comparison to the evaluation itself (the state of the C library's heap, for
one, differs in a process that has made the inputs). --run checks that its outputs are the C++
program's, byte for byte. Prints a table of the medians of the rounds' medians and their ratio. The
graph comes from crates/zel-python/examples/transformer_block.py, the recipe of the C++ example
that the program builds. Needs PYTHONPATH to reach the package (build/python).

  python_eval.py --run --batch B --sequence S [--threads T] [--repeats R] --dir DIR
"""

import argparse
import os
import sys

parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("--block-program")
parser.add_argument("--shapes", default="1:128,8:128")
parser.add_argument("--threads", type=int, default=1)
parser.add_argument("--repeats", type=int, default=7)
parser.add_argument("--rounds", type=int, default=7)
parser.add_argument("--run", action="store_true", help="evaluate from Python, the other side")
parser.add_argument("--batch", type=int)
parser.add_argument("--sequence", type=int)
parser.add_argument("--dir")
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


def run():
    """One side of a round: the block from the files in --dir, evaluated --repeats times."""
    clock = time.thread_time if args.threads == 1 else time.perf_counter
    directory = Path(args.dir)
    graph = transformer_block(batch=args.batch, sequence=args.sequence)
    arrays = {given.name: np.load(directory / f"{given.name}.npy") for given in graph.inputs}
    samples = []
    for _ in range(args.repeats):
        start = clock()
        outputs = zc.evaluate(graph, arrays)
        samples.append((clock() - start) * 1e3)
    equal = all(
        output.tobytes() == np.load(directory / f"output-{index}.npy").tobytes()
        for index, output in enumerate(outputs)
    )
    print(json.dumps({"who": "python", "block_ms": statistics.median(samples), "equal": equal}))


def write_inputs(batch, sequence, directory):
    """Weights uniform in +-1/sqrt(fan-in), the host input in +-1."""
    rng = np.random.default_rng(1)
    for given in transformer_block(batch=batch, sequence=sequence).inputs:
        parameter = given.kind == zc.GraphInputKind.Parameter and len(given.shape) == 2
        scale = 1 / math.sqrt(given.shape[0]) if parameter else 1.0
        np.save(directory / f"{given.name}.npy", rng.uniform(-scale, scale, given.shape).astype(np.float32))


def compare(batch, sequence, directory):
    write_inputs(batch, sequence, directory)
    shape = ["--batch", str(batch), "--sequence", str(sequence), "--threads", str(args.threads),
             "--repeats", str(args.repeats), "--dir", str(directory)]
    sides = {"cpp": [args.block_program, *shape], "python": [sys.executable, __file__, "--run", *shape]}
    medians = {side: [] for side in sides}
    for _ in range(args.rounds):
        for side, command in sides.items():
            record = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
            if record.get("equal") is False:
                sys.exit(f"python_eval: the outputs differ from the C++ program's at {batch}:{sequence}")
            medians[side].append(record["block_ms"])
    return statistics.median(medians["cpp"]), statistics.median(medians["python"])


def main():
    if not args.block_program:
        parser.error("--block-program is required")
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


if args.run:
    run()
else:
    main()
