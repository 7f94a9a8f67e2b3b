#!/usr/bin/env bash
# Proves that the graph fuzzer can fail: runs every graph fuzzer of BIN built over a library with
# one planted fault (zel-graph-fuzzer-<fault>, see planted_faults.cmake), one after the other, from
# the seed corpus for at most SECONDS each, and fails unless every one reports a disagreement with
# its reference model within that time. Prints how long each took.
#   fuzz/planted_faults.sh SECONDS [BIN]
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || $# -gt 2 || ! $1 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: fuzz/planted_faults.sh SECONDS [BIN]" >&2
    exit 2
fi
seconds=$1
bin=${2:-build-fuzz/bin}

shopt -s nullglob
fuzzers=("$bin"/zel-graph-fuzzer-*)
if [[ ${#fuzzers[@]} -eq 0 ]]; then
    echo "planted faults: no $bin/zel-graph-fuzzer-<fault>: build the fuzz or asan preset" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

missed=0
for fuzzer in "${fuzzers[@]}"; do
    fault=${fuzzer##*/zel-graph-fuzzer-}
    mkdir "$work/$fault"
    cp fuzz/corpus/graph/* "$work/$fault"/
    started=$EPOCHREALTIME
    status=0
    "$fuzzer" -max_total_time="$seconds" -artifact_prefix="$work/$fault-" "$work/$fault" \
        >"$work/$fault.log" 2>&1 || status=$?
    took=$(awk -v from="$started" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.1f", to - from }')
    report=$(grep -m 1 '^graph fuzzer: ' "$work/$fault.log" || true)
    if [[ $status -ne 0 && -n $report ]]; then
        printf '%s: found in %s s: %s\n' "$fault" "$took" "${report#graph fuzzer: }"
    else
        echo "$fault: not found in ${seconds} s (exit status $status)"
        tail -n 20 "$work/$fault.log"
        missed=1
    fi
done
exit "$missed"
