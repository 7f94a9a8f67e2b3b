#!/usr/bin/env bash
# Proves that the graph fuzzer can fail: runs each given fuzzer, built over a library with one
# planted fault, for at most SECONDS from the seed corpus, one after the other, and fails unless
# every one of them reports a disagreement with the reference model within that time.
#   fuzz/planted_faults.sh SECONDS BIN FUZZER...
set -euo pipefail
seeds=$(cd "$(dirname "$0")" && pwd)/corpus/graph

if [[ $# -lt 3 || ! $1 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: fuzz/planted_faults.sh SECONDS BIN FUZZER..." >&2
    exit 2
fi
seconds=$1
bin=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

missed=0
for fuzzer in "$@"; do
    mkdir "$work/$fuzzer"
    cp "$seeds"/* "$work/$fuzzer"/
    started=$SECONDS
    status=0
    "$bin/$fuzzer" -max_total_time="$seconds" -artifact_prefix="$work/$fuzzer/" \
        "$work/$fuzzer" >"$work/$fuzzer.log" 2>&1 || status=$?
    report=$(grep -m 1 '^graph fuzzer: ' "$work/$fuzzer.log" || true)
    if [[ $status -ne 0 && -n $report ]]; then
        echo "$fuzzer: found in $((SECONDS - started)) s: ${report#graph fuzzer: }"
    else
        echo "$fuzzer: not found in ${seconds} s (exit status $status)"
        tail -n 20 "$work/$fuzzer.log"
        missed=1
    fi
done
exit "$missed"
