#!/usr/bin/env bash
# Proves that the graph fuzzer can fail: runs every graph fuzzer of BIN built over a library with
# one planted fault (zel-graph-fuzzer-<fault>, see planted_faults.cmake), one after the other, each
# twice: once from the seed corpus, once from an empty corpus, so that what the seeds hold is not
# all that finds a fault. Each run takes at most SECONDS; the check fails unless every run reports
# a disagreement with the reference model within that time. Prints how long each took.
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
    for start in seeds empty; do
        run=$work/$fault-$start
        mkdir "$run"
        if [[ $start == seeds ]]; then
            cp fuzz/corpus/graph/* "$run"/
        fi
        started=$EPOCHREALTIME
        status=0
        "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$run-" \
            "$run" >"$run.log" 2>&1 || status=$?
        took=$(awk -v from="$started" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.1f", to - from }')
        executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run.log" | tail -n 1)
        report=$(grep -m 1 '^graph fuzzer: ' "$run.log" || true)
        if [[ $status -ne 0 && -n $report ]]; then
            printf '%s, from %s: found in %s s, %s executions: %s\n' "$fault" "$start" "$took" \
                "${executions:-?}" "${report#graph fuzzer: }"
        else
            echo "$fault, from $start: not found in ${seconds} s (exit status $status)"
            tail -n 20 "$run.log"
            missed=1
        fi
    done
done
exit "$missed"
