"""Nothing is kept once it is let go: graphs, results, bodies and exceptions are all freed."""

import os
import sys

import numpy as np
import pytest

import zel_codegen as zc

LOOPS = 10_000


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def build_and_evaluate(x, w):
    graph = zc.Graph()
    xv = graph.host_input("x", x.shape)
    wv = graph.parameter("w", w.shape)
    (looped,) = graph.repeat(2, [xv], lambda body: body.gelu(body.gemm(body.carried[0], body.invariant[0])),
                             invariant=[wv])
    heads = graph.view(looped, (4, 16, 64))
    attended = graph.flash_attention(heads, heads, heads, causal=True)
    graph.mark_output(graph.add(graph.view(attended, x.shape), xv))
    graph.mark_output(heads)
    try:
        graph.view(xv, (3,))
    except zc.InvalidShape as refused:
        assert refused.message
    assert len(graph.operations) == 5 and graph.operations[0].body is not None
    return zc.evaluate(graph, {"x": x, "w": w})


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="reads resident memory from /proc")
def test_ten_thousand_loops_of_building_and_evaluating_leave_resident_memory_where_it_was():
    rng = np.random.default_rng(5)
    x = rng.uniform(-1, 1, (64, 64)).astype(np.float32)
    w = (rng.uniform(-1, 1, (64, 64)) / 8).astype(np.float32)
    references = sys.getrefcount(x), sys.getrefcount(w)
    # Each loop's results hold 32 KiB of buffers: a leak of them would be 320 MB by the end.
    for _ in range(1_000):
        build_and_evaluate(x, w)
    before = resident_bytes()
    for _ in range(LOOPS):
        results = build_and_evaluate(x, w)
    del results
    grown = resident_bytes() - before
    assert grown < 4 << 20, f"resident memory grew by {grown} bytes over {LOOPS} loops"
    assert (sys.getrefcount(x), sys.getrefcount(w)) == references
