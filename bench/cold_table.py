#!/usr/bin/python3
"""Prints compare.sh's cold-build table: a first build in a fresh process beside the warm build.

Arguments: cold.jsonl (one record per run of zel-codegen-cold-build) and warm.json (Google Benchmark
JSON holding stack_from_empty at the same layer counts, with aggregates).
"""

import json
import statistics
import sys


def main(cold_path, warm_path):
    runs = {}
    for line in open(cold_path):
        if line.strip():
            record = json.loads(line)
            runs.setdefault(record["layers"], []).append(record)
    warm = {}
    for run in json.load(open(warm_path))["benchmarks"]:
        if run["name"].startswith("stack_from_empty/") and run.get("aggregate_name") == "median":
            warm[int(run["name"].split("/L:")[1].split("/")[0])] = run

    header = ("L", "cold us/layer", "warm us/layer", "cold x warm", "faults/layer", "bytes/layer")
    rows = []
    for layers in sorted(runs):
        cold_us = statistics.median(run["us_per_layer"] for run in runs[layers])
        faults = statistics.median(run["faults_per_layer"] for run in runs[layers])
        if layers in warm:
            warm_us = warm[layers]["us_per_layer"]
            warm_cells = (f"{warm_us:.3f}", f"{cold_us / warm_us:.1f}x",)
            held = f"{warm[layers]['bytes_per_layer']:,.0f}"
        else:
            warm_cells, held = ("-", "-"), "-"
        rows.append((f"{layers:,}", f"{cold_us:.3f}", *warm_cells, f"{faults:.3f}", held))

    widths = [max(len(row[i]) for row in (header, *rows)) for i in range(len(header))]
    print("transformer stack built once in a fresh process (cold) and rebuilt in a warm heap (warm)")
    for row in (header, *rows):
        print("  ".join(cell.rjust(width) for cell, width in zip(row, widths)))
    print("Medians of runs on this machine; times: the thread's processor time. faults/layer: minor page")
    print("faults of the cold build (getrusage); bytes/layer: heap bytes the finished graph holds.")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: cold_table.py cold.jsonl warm.json")
    main(sys.argv[1], sys.argv[2])
