"""Evaluations release the GIL: other threads run meanwhile, and two evaluations run at once."""

import os
import threading
import time

import numpy as np
import pytest

import zel_codegen as zc


def long_evaluation():
    """A graph that takes a while to run (about 10^9 floating-point operations), and its inputs."""
    graph = zc.Graph()
    x = graph.host_input("x", (256, 256))
    w = graph.parameter("w", (256, 256))
    (result,) = graph.repeat(
        16, [x], lambda body: body.gelu(body.gemm(body.carried[0], body.invariant[0])), invariant=[w]
    )
    graph.mark_output(result)
    rng = np.random.default_rng(3)
    inputs = [rng.uniform(-1, 1, (256, 256)).astype(np.float32),
              (rng.uniform(-1, 1, (256, 256)) / 16).astype(np.float32)]
    return graph, inputs


def test_other_threads_run_while_an_evaluation_runs_and_cannot_change_its_graph():
    graph, inputs = long_evaluation()
    output = graph.outputs[0]
    stop = threading.Event()

    def evaluate():
        while not stop.is_set():
            zc.evaluate(graph, inputs)

    worker = threading.Thread(target=evaluate)
    worker.start()
    # The graph counts as being read only while the evaluator runs with the GIL released: a refusal
    # seen here is this thread running in the middle of an evaluation. The worker evaluates over and
    # over, so that however late a busy machine schedules this thread, it lands in one.
    refused = None
    deadline = time.monotonic() + 60
    while refused is None and time.monotonic() < deadline:
        try:
            graph.mark_output(output)
        except RuntimeError as error:
            refused = str(error)
    stop.set()
    worker.join()
    assert refused == "the graph cannot change while it is being evaluated on another thread"
    graph.mark_output(output)
    assert zc.to_text(graph).count("output") == 1


def test_a_graph_is_not_evaluated_while_a_repeat_is_appended_to_it():
    graph = zc.Graph()
    x = graph.host_input("x", (2,))
    graph.mark_output(graph.gelu(x))
    inside, release = threading.Event(), threading.Event()

    def slow_body(body):
        inside.set()
        release.wait()
        return body.carried

    builder = threading.Thread(target=lambda: graph.repeat(2, [x], slow_body))
    builder.start()
    inside.wait()
    try:
        with pytest.raises(RuntimeError) as refused:
            zc.evaluate(graph, [np.ones(2, np.float32)])
    finally:
        release.set()
        builder.join()
    assert str(refused.value) == "the graph cannot be evaluated while one of its repeats is being appended"
    assert len(graph) == 2 and len(zc.evaluate(graph, [np.ones(2, np.float32)])) == 1


def test_two_threads_evaluate_at_once_in_less_than_twice_the_time_of_one():
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("a single processor runs one evaluation at a time, GIL or not")
    if os.environ.get("OPENBLAS_NUM_THREADS") != "1":
        pytest.skip("OPENBLAS_NUM_THREADS=1 is not set, so one evaluation may take every processor")
    processors, load = os.cpu_count(), os.getloadavg()[0]
    if load > processors + 1:
        pytest.skip(
            f"the machine is busy (load average {load:.1f} on {processors} processors), so two "
            "evaluations cannot have a processor each; the test above shows the GIL released "
            "whatever the load"
        )
    graph, inputs = long_evaluation()
    zc.evaluate(graph, inputs)

    def wall_time(threads):
        workers = [threading.Thread(target=zc.evaluate, args=(graph, inputs)) for _ in range(threads)]
        start = time.perf_counter()
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        return time.perf_counter() - start

    # Held, the GIL would run two evaluations one after the other: twice the time of one, at best.
    # Released, they share the processors. Other processes on the machine slow runs by amounts that
    # vary from moment to moment, so each round times one and two side by side, and the median of
    # the rounds' ratios is held to a generous bound.
    ratios = sorted(wall_time(2) / wall_time(1) for _ in range(7))
    assert ratios[3] < 1.75, ratios
