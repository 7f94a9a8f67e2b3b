#!/usr/bin/python3
"""Prints the evaluator's side of bench/compare.sh: per thread count and block size, ours and
PyTorch's time per block, their ratio, ours against the block's matrix products alone, and how far
our outputs are from PyTorch's, with our peak memory and the OpenBLAS kernels ours ran on.

Usage: eval_table.py RESULTS.jsonl, lines of three records per case in order: torch's run, ours,
the check.
"""

import json
import sys


def main():
    records = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
    header = ("threads", "batch", "seq", "ours ms", "torch ms", "torch/ours", "products ms",
              "ours/products", "peak MB", "OpenBLAS", "max abs", "max rel", "within 1e-4/1e-5")
    rows = []
    for torch, ours, check in zip(records[0::3], records[1::3], records[2::3]):
        rows.append((
            str(ours["threads"]), str(ours["batch"]), str(ours["sequence"]),
            "%.1f" % ours["block_ms"], "%.1f" % torch["block_ms"],
            "%.2f" % (torch["block_ms"] / ours["block_ms"]), "%.1f" % ours["products_ms"],
            "%.3f" % (ours["block_ms"] / ours["products_ms"]),
            "%.1f" % (ours["peak_bytes"] / 2**20), ours["corename"], "%.1e" % check["max_abs"],
            "%.1e" % check["max_rel"], "yes" if check["within"] else "NO",
        ))
    widths = [max(len(row[column]) for row in rows + [header]) for column in range(len(header))]
    for row in [header] + rows:
        print("  ".join(cell.rjust(width) for cell, width in zip(row, widths)))


if __name__ == "__main__":
    main()
