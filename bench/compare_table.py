#!/usr/bin/python3
"""Prints compare.sh's table from the runs it collected.

Arguments: ours.json (Google Benchmark JSON), peers.jsonl (one record per peer case, as
bench/peers/harness.py prints them), instructions.tsv (peer, case, instructions per layer) and the
layer count.

Each peer case is set against the case of ours that does the same work (the workload file's
like-for-like table) and against ours from an empty graph, the figure the targets name.
"""

import json
import sys

# Our cases: benchmark name -> row label.
OURS = {
    "stack_from_empty": "ours (b) from an empty graph",
    "stack_prebuilt_leaves": "ours (a) leaves prebuilt",
    "stack_rules_only": "ours, shape rules alone (floor)",
}
# Each peer case and the case of ours doing the same work.
LIKE_FOR_LIKE = {
    ("onnx", "infer"): "stack_prebuilt_leaves",
    ("onnx", "build_infer"): "stack_from_empty",
    ("torch", "forward"): "stack_prebuilt_leaves",
    ("torch", "forward_autograd"): "stack_prebuilt_leaves",
    ("torch", "params"): "stack_from_empty",
}


def our_medians(path, layers):
    medians = {}
    for run in json.load(open(path))["benchmarks"]:
        name = run["name"]
        if run.get("aggregate_name") == "median" and f"/L:{layers}/" in name:
            medians[name.split("/")[0]] = run["us_per_layer"]
    missing = set(OURS) - set(medians)
    if missing:
        sys.exit(f"compare_table: no median for {sorted(missing)} in {path}")
    return medians


def main(ours_path, peers_path, instructions_path, layers):
    ours = our_medians(ours_path, layers)
    peers = [json.loads(line) for line in open(peers_path) if line.strip()]
    instructions = {}
    for line in open(instructions_path):
        peer, case, count = line.split("\t")
        instructions[(peer, case)] = int(count)

    def count_of(key):
        return f"{instructions[key]:,}" if key in instructions else "-"

    header = ("case", "us/layer", "x ours (b)", "x like ours", "like ours", "instr/layer", "x ours (b)")
    ours_count = instructions.get(("ours", "from_empty"))
    rows = []
    for name, label in OURS.items():
        key = ("ours", name.replace("stack_", ""))
        rows.append((label, f"{ours[name]:.3f}", "", "", "", count_of(key), ""))
    for record in peers:
        key = (record["peer"], record["case"])
        like = LIKE_FOR_LIKE[key]
        us = record["us_per_layer"]
        count_ratio = f"{instructions[key] / ours_count:.0f}x" if key in instructions and ours_count else ""
        rows.append(
            (
                f"{key[0]} {key[1]}",
                f"{us:.1f}",
                f"{us / ours['stack_from_empty']:.0f}x",
                f"{us / ours[like]:.0f}x",
                like.replace("stack_", ""),
                count_of(key),
                count_ratio,
            )
        )

    widths = [max(len(row[i]) for row in (header, *rows)) for i in range(len(header))]
    print(f"transformer stack, L = {layers}: medians of one run on this machine")
    for row in (header, *rows):
        cells = [row[0].ljust(widths[0])] + [cell.rjust(width) for cell, width in zip(row[1:], widths[1:])]
        print("  ".join(cells).rstrip())
    print("x ours (b): the peer's figure over ours from an empty graph; x like ours: over the case of ours")
    print("that does the same work. Times: the thread's processor time. Instructions per layer: callgrind,")
    print("the difference of two layer counts (ours: 100 and 1100; peers: 10 and 60); '-' not counted.")

if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: compare_table.py ours.json peers.jsonl instructions.tsv layers")
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]))
