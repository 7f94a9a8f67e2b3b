#!/usr/bin/python3
"""Prints compare.sh's graph-file table: reading the transformer stack from a file, ours and ONNX's.

Arguments: files.json (Google Benchmark JSON of parse_stack_text and parse_stack_file), onnx.jsonl
(bench/peers/onnx_files.py's records) and the layer count.

ONNX's load + check + infer reads a file and checks every shape, as read_graph_file does; its text
parser only parses, and is set against parse_graph on text already in memory.
"""

import json
import sys

# Each ONNX case and the case of ours doing the closest work.
LIKE_FOR_LIKE = {
    "load_check_infer": "parse_stack_file",
    "parse_text": "parse_stack_text",
}
LABELS = {
    "parse_stack_text": "ours parse_graph, text in memory",
    "parse_stack_file": "ours read_graph_file",
    "load_check_infer": "onnx load + check_model + infer_shapes",
    "parse_text": "onnx parser.parse_model, text in memory",
}


def main(ours_path, onnx_path, layers):
    ours = {}
    for run in json.load(open(ours_path))["benchmarks"]:
        if run.get("aggregate_name") == "median" and f"/L:{layers}/" in run["name"]:
            ours[run["name"].split("/")[0]] = run
    missing = set(LIKE_FOR_LIKE.values()) - set(ours)
    if missing:
        sys.exit(f"compare_files: no median for {sorted(missing)} in {ours_path}")
    peers = [json.loads(line) for line in open(onnx_path) if line.strip()]

    header = ("case", "us/layer", "MB/s", "x ours", "builder us/layer", "x builder", "peak/graph")
    rows = []
    for name in ("parse_stack_text", "parse_stack_file"):
        run = ours[name]
        rows.append(
            (
                LABELS[name],
                f"{run['us_per_layer']:.3f}",
                f"{run['text_MB_per_s']:.0f}",
                "",
                f"{run['builder_us_per_layer']:.3f}",
                f"{run['vs_builder']:.2f}x",
                f"{run['peak_vs_graph']:.2f}x",
            )
        )
    for record in peers:
        like = ours[LIKE_FOR_LIKE[record["case"]]]
        rows.append(
            (
                LABELS[record["case"]],
                f"{record['us_per_layer']:.1f}",
                f"{record['mb_per_s']:.1f}",
                f"{record['us_per_layer'] / like['us_per_layer']:.0f}x",
                "",
                "",
                "",
            )
        )

    widths = [max(len(row[i]) for row in (header, *rows)) for i in range(len(header))]
    print(f"graph files, transformer stack, L = {layers}: medians of one run on this machine")
    for row in (header, *rows):
        cells = [row[0].ljust(widths[0])] + [cell.rjust(w) for cell, w in zip(row[1:], widths[1:])]
        print("  ".join(cells))
    print("x ours: the ONNX case's time over ours doing the closest work (file: read_graph_file,")
    print("text: parse_graph); x builder: our reading over building the same graph in the same run")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: compare_files.py files.json onnx.jsonl LAYERS")
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
