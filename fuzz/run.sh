#!/usr/bin/env bash
# Runs every fuzzer of BIN (build-fuzz/bin unless given) for SECONDS seconds, side by side, each
# starting from the seed corpus in fuzz/corpus/<name>, and prints the executions each one did and
# the coverage it reached. Builds nothing: run `cmake --workflow --preset fuzz` (or asan, which
# builds the fuzzers too) first. Exits 1 when a fuzzer found a fault, after printing its report and
# the input that shows it; a fuzzer given that input as its argument replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || $# -gt 2 || ! $1 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: fuzz/run.sh SECONDS [BIN]" >&2
    exit 2
fi
seconds=$1
bin=${2:-build-fuzz/bin}
fuzzers=(graph parse runner)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/artifacts"

for name in "${fuzzers[@]}"; do
    if [[ ! -x $bin/zel-$name-fuzzer ]]; then
        echo "fuzz: $bin/zel-$name-fuzzer is missing: build the fuzz or asan preset" >&2
        exit 2
    fi
done

# fuzz NAME: runs one fuzzer and leaves its exit status in $work/NAME.status.
fuzz() {
    local name=$1 status=0
    # The fuzzer adds what it learns to its corpus; the seeds in the tree stay as they are.
    mkdir -p "$work/$name"
    cp fuzz/corpus/"$name"/* "$work/$name"/
    "$bin/zel-$name-fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/$name-" "$work/$name" >"$work/$name.log" 2>&1 ||
        status=$?
    echo "$status" >"$work/$name.status"
}

for name in "${fuzzers[@]}"; do
    fuzz "$name" &
done
wait

found=0
for name in "${fuzzers[@]}"; do
    log=$work/$name.log
    status=$(<"$work/$name.status")
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    # The coverage reached: libFuzzer's edge count and feature count at the end.
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
    echo "zel-$name-fuzzer: ${executions:-0} executions in ${seconds}s (${coverage:-no coverage}), exit status $status"
    if [[ $status -ne 0 ]]; then
        found=1
        grep -v -e '^#' -e '^	NEW_FUNC' "$log" | tail -n 60
        for artifact in "$work"/artifacts/"$name"-*; do
            [[ -e $artifact ]] || continue
            echo "the input that shows it, in base64 (keep it in fuzz/corpus/$name to replay it):"
            base64 -w 0 "$artifact"
            echo
        done
    fi
done
exit "$found"
