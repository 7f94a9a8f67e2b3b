#!/usr/bin/python3
"""Prints compare.sh's runner table from one run of the process benchmarks.

Argument: the benchmarks' Google Benchmark JSON. Each runner, ours and the peers', is timed against
the same plain main running the same four case bodies (the floor), the two alternating; a row gives
the median times, the runner's ratio to the floor (of the medians, and "best": of the shortest
runs, which other processes on a shared machine disturb least) and its peak resident set.
"""

import json
import sys

# Benchmark name prefix of each run kind, ours and the peers'.
KINDS = [
    ("whole run", "selfcheck_whole_run", "peer_whole_run"),
    ("--list", "selfcheck_list", "peer_list"),
    ("one case", "selfcheck_one_case", "peer_one_case"),
]
PEERS = ["gtest", "catch2", "doctest"]


def runs_by_name(path):
    runs = {}
    for run in json.load(open(path))["benchmarks"]:
        runs[run["run_name"].split("/iterations")[0]] = run
    return runs


def row(label, runner, run):
    if run is None or run.get("error_occurred"):
        reason = run.get("error_message", "not run") if run else "not run"
        return f"{label:<10} {runner:<8} {'-':>8} {'-':>9} {'-':>7} {'-':>7} {'-':>9}   ({reason})"
    return (
        f"{label:<10} {runner:<8} {run['ms']:>8.2f} {run['floor_ms']:>9.2f} {run['ratio']:>7.2f}"
        f" {run['best_ratio']:>7.2f} {run['peak_kib']:>9.0f}"
    )


def main():
    runs = runs_by_name(sys.argv[1])
    print(
        f"{'run':<10} {'runner':<8} {'ms':>8} {'floor ms':>9} {'ratio':>7} {'best':>7}"
        f" {'peak KiB':>9}"
    )
    for label, ours, peers in KINDS:
        print(row(label, "ours", runs.get(ours)))
        for peer in PEERS:
            print(row(label, peer, runs.get(f"{peers}/{peer}")))
    sleepers = runs.get("four_sleeping_cases_four_workers")
    if sleepers and not sleepers.get("error_occurred"):
        print(f"\nfour 50 ms cases on four workers: {sleepers['ms']:.1f} ms")


if __name__ == "__main__":
    main()
