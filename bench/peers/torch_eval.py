#!/usr/bin/python3
"""PyTorch eager on the CPU running the transformer block the evaluator runs, for bench/compare.sh.

  torch_eval.py run --batch B --sequence S --threads T --repeats R --dir DIR
      writes the block's inputs to DIR/NAME.npy (seeded; weights uniform in +-1/sqrt(fan-in), the
      host input in +-1), runs the block R times in float32 under torch.inference_mode() on T
      threads, writes its outputs to DIR/torch-K.npy and prints one JSON line with the median
      time, block_ms: the thread's processor time on one thread (PyTorch then computes on the
      calling thread, and other processes do not inflate it), the wall clock on several, as the
      evaluator's side is timed.
  torch_eval.py check --dir DIR
      compares DIR/output-K.npy (the evaluator's) with DIR/torch-K.npy element by element and
      prints one JSON line: the largest absolute and relative differences, and whether every
      element is within 1e-5 + 1e-4 |torch|.

The block: q, k and v projections of width 512; each read as [batch, 8, sequence, 64] (the
contiguous reshape, as the graph's view); causal softmax attention scaled by 1/8; the heads read
back as [batch, sequence, 512] and projected; a residual addition; an MLP of 2048 with biases and
the exact GELU; a second residual addition. Outputs: the block, then the first residual.
"""

import argparse
import json
import math
import os
import statistics
import time

import numpy
import torch

HEADS = 8
HEAD_WIDTH = 64
WIDTH = HEADS * HEAD_WIDTH
HIDDEN = 2048

# The evaluator's graph inputs, in its order: (name, shape as a function of batch and sequence).
INPUTS = (
    ("x", lambda b, s: (b, s, WIDTH)),
    ("wq", lambda b, s: (WIDTH, WIDTH)),
    ("wk", lambda b, s: (WIDTH, WIDTH)),
    ("wv", lambda b, s: (WIDTH, WIDTH)),
    ("wo", lambda b, s: (WIDTH, WIDTH)),
    ("w1", lambda b, s: (WIDTH, HIDDEN)),
    ("b1", lambda b, s: (HIDDEN,)),
    ("w2", lambda b, s: (HIDDEN, WIDTH)),
    ("b2", lambda b, s: (WIDTH,)),
)

TOLERANCE_RELATIVE = 1e-4
TOLERANCE_ABSOLUTE = 1e-5


def make_inputs(batch, sequence, seed=1):
    generator = numpy.random.default_rng(seed)
    inputs = {}
    for name, shape in INPUTS:
        extents = shape(batch, sequence)
        scale = 1 / math.sqrt(extents[0]) if name.startswith("w") else 1.0
        inputs[name] = generator.uniform(-scale, scale, extents).astype("<f4")
    return inputs


def block(t, mask):
    batch, sequence, _ = t["x"].shape
    heads = (batch, HEADS, sequence, HEAD_WIDTH)
    q = (t["x"] @ t["wq"]).reshape(heads)
    k = (t["x"] @ t["wk"]).reshape(heads)
    v = (t["x"] @ t["wv"]).reshape(heads)
    scores = (q @ k.transpose(-2, -1)) * (1 / math.sqrt(HEAD_WIDTH))
    weights = scores.masked_fill(mask, float("-inf")).softmax(-1)
    merged = (weights @ v).reshape(batch, sequence, WIDTH)
    residual = t["x"] + merged @ t["wo"]
    hidden = torch.nn.functional.gelu(residual @ t["w1"] + t["b1"])
    return residual + (hidden @ t["w2"] + t["b2"]), residual


def run(arguments):
    torch.set_num_threads(arguments.threads)
    inputs = make_inputs(arguments.batch, arguments.sequence)
    for name, values in inputs.items():
        numpy.save(os.path.join(arguments.dir, name + ".npy"), values)
    tensors = {name: torch.from_numpy(values) for name, values in inputs.items()}
    # Row i sees key j when j <= i: the entries above the diagonal are masked.
    mask = torch.ones(arguments.sequence, arguments.sequence, dtype=torch.bool).triu(1)
    clock = time.thread_time if arguments.threads == 1 else time.perf_counter
    times = []
    with torch.inference_mode():
        for _ in range(arguments.repeats):
            start = clock()
            outputs = block(tensors, mask)
            times.append(clock() - start)
    for index, output in enumerate(outputs):
        numpy.save(os.path.join(arguments.dir, "torch-%d.npy" % index), output.numpy())
    print(json.dumps({
        "who": "torch", "batch": arguments.batch, "sequence": arguments.sequence,
        "threads": arguments.threads, "block_ms": statistics.median(times) * 1e3,
    }))


def check(arguments):
    largest_absolute = largest_relative = 0.0
    within = True
    index = 0
    while os.path.exists(os.path.join(arguments.dir, "torch-%d.npy" % index)):
        expected = numpy.load(os.path.join(arguments.dir, "torch-%d.npy" % index)).astype("f8")
        actual = numpy.load(os.path.join(arguments.dir, "output-%d.npy" % index)).astype("f8")
        if actual.shape != expected.shape:
            raise SystemExit("output %d: shape %s, PyTorch's %s" % (index, actual.shape, expected.shape))
        difference = numpy.abs(actual - expected)
        largest_absolute = max(largest_absolute, float(difference.max(initial=0)))
        relative = difference / numpy.maximum(numpy.abs(expected), 1e-30)
        largest_relative = max(largest_relative, float(relative.max(initial=0)))
        within = within and bool(
            (difference <= TOLERANCE_ABSOLUTE + TOLERANCE_RELATIVE * numpy.abs(expected)).all())
        index += 1
    print(json.dumps({"outputs": index, "max_abs": largest_absolute, "max_rel": largest_relative,
                      "within": within}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    run_parser = commands.add_parser("run")
    for option in ("--batch", "--sequence", "--threads", "--repeats"):
        run_parser.add_argument(option, type=int, required=True)
    run_parser.add_argument("--dir", required=True)
    check_parser = commands.add_parser("check")
    check_parser.add_argument("--dir", required=True)
    arguments = parser.parse_args()
    run(arguments) if arguments.command == "run" else check(arguments)


if __name__ == "__main__":
    main()
