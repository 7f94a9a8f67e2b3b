"""Command line and timing shared by the peers' workload scripts.

A peer script describes each case as a function `setup(layers)` that does the
untimed preparation and returns `(region, check)`: `region()` is the timed work
and returns its result, `check(result)` verifies that result outside the timing.
It also gives `refuses()`, which builds the workload's negative case (layer 1's
w2 of shape [2049, 512]) and fails unless the peer rejects it.
"""

import argparse
import gc
import json
import os
import statistics
import sys
import time

# Shapes of the workload, outermost dimension first.
BATCH, SEQ, HIDDEN, HEADS, FF = 2, 128, 512, 8, 2048
MODEL = (BATCH, SEQ, HIDDEN)
SPLIT = (BATCH * HEADS, SEQ, HIDDEN // HEADS)
WEIGHTS = {
    "wq": (HIDDEN, HIDDEN),
    "wk": (HIDDEN, HIDDEN),
    "wv": (HIDDEN, HIDDEN),
    "wo": (HIDDEN, HIDDEN),
    "w1": (HIDDEN, FF),
    "w2": (FF, HIDDEN),
}
# Every operation's result in one layer, in order, with the shape it must have.
LAYER_OUTPUTS = {
    "q": MODEL,
    "k": MODEL,
    "v": MODEL,
    "qh": SPLIT,
    "kh": SPLIT,
    "vh": SPLIT,
    "kt": (SPLIT[0], SPLIT[2], SPLIT[1]),
    "s": (SPLIT[0], SEQ, SEQ),
    "p": (SPLIT[0], SEQ, SEQ),
    "o": SPLIT,
    "o2": MODEL,
    "y": MODEL,
    "h": (BATCH, SEQ, FF),
    "x_next": MODEL,
}
BAD_W2 = (FF + 1, HIDDEN)
BAD_LAYER = 1


def weight_shapes(layers, bad=False):
    """Per layer, the six weight shapes in WEIGHTS order; with `bad`, layer 1's w2 is wrong."""
    shapes = [list(WEIGHTS.values()) for _ in range(layers)]
    if bad:
        shapes[BAD_LAYER][-1] = BAD_W2
    return shapes


def _timed(region):
    # The thread's processor time, as our benchmarks take it: the machine is shared, and wall time
    # would count other processes' turns. As timeit does, no collector pass lands inside one run.
    gc.collect()
    gc.disable()
    try:
        start = time.thread_time_ns()
        result = region()
        elapsed = time.thread_time_ns() - start
    finally:
        gc.enable()
    return elapsed, result


def main(peer, cases, refuses):
    parser = argparse.ArgumentParser(description=f"{peer} on the transformer-stack workload")
    parser.add_argument("--layers", type=int, nargs="+", default=[10, 100, 1000])
    parser.add_argument("--repeats", type=int, default=7, help="timed runs; the median is reported")
    parser.add_argument("--case", choices=sorted(cases), help="default: every case")
    parser.add_argument(
        "--once",
        action="store_true",
        help="setup, then one timed region and exit at once: for instruction counts",
    )
    parser.add_argument(
        "--setup-only",
        action="store_true",
        help="with --once: stop before the timed region, so the setup can be subtracted",
    )
    args = parser.parse_args()
    if min(args.layers) < 1 or args.repeats < 1:
        parser.error("--layers and --repeats: at least 1")
    if args.setup_only and not args.once:
        parser.error("--setup-only needs --once")

    if args.once:
        if args.case is None or len(args.layers) != 1:
            parser.error("--once needs one --case and one --layers value")
        region, _ = cases[args.case](args.layers[0])
        if not args.setup_only:
            gc.disable()  # as in a timed run
            region()
        # Skip the interpreter's teardown: its cost depends on what is still alive.
        sys.stdout.flush()
        os._exit(0)

    refuses()
    for name in [args.case] if args.case else list(cases):
        for layers in args.layers:
            region, check = cases[name](layers)
            times = []
            for _ in range(args.repeats):
                elapsed, result = _timed(region)
                times.append(elapsed)
            check(result)
            record = {
                "peer": peer,
                "case": name,
                "layers": layers,
                "us_per_layer": round(statistics.median(times) / 1e3 / layers, 1),
                "runs": args.repeats,
            }
            print(json.dumps(record), flush=True)
