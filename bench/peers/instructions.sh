#!/bin/bash
# Prints the instructions per layer that one peer case executes in its timed region.
#
# Usage: instructions.sh <onnx|torch> <case> <L1> <L2>      (2 <= L1 < L2)
#
# Callgrind counts a whole process: the interpreter's start-up, the import of the peer
# and its one-time initialisation weigh far more than the region itself. They are the
# same whatever the layer count, so the difference of two runs at L1 and L2 layers
# cancels them. The untimed setup (the prebuilt model, the meta tensors) does grow with
# the layer count, so each count is taken twice, once with the region and once with
# setup only:
#
#   per layer = ((Ir(L2) - Ir_setup(L2)) - (Ir(L1) - Ir_setup(L1))) / (L2 - L1)
#
# The script exits right after the region, so the interpreter's teardown is not counted.
# rdtscp_stub.c, preloaded, keeps torch's import alive under valgrind on hosts without
# rdtscp (see there).
set -euo pipefail
shopt -s inherit_errexit

if [ $# -ne 4 ]; then
    echo "usage: $0 <onnx|torch> <case> <L1> <L2>" >&2
    exit 2
fi
peer=$1 case=$2 l1=$3 l2=$4
if ! [[ $l1 =~ ^[0-9]+$ && $l2 =~ ^[0-9]+$ ]] || [ "$l1" -lt 2 ] || [ "$l2" -le "$l1" ]; then
    echo "$0: need 2 <= L1 < L2, got $l1 and $l2" >&2
    exit 2
fi
command -v valgrind >/dev/null || { echo "$0: valgrind is not installed" >&2; exit 1; }

script=$(dirname "$0")/${peer}_workload.py
[ -f "$script" ] || { echo "$0: no peer named '$peer'" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/rdtscp_stub.so" "$(dirname "$0")/rdtscp_stub.c"

# Instructions of one whole process: <layers> [--setup-only]
count() {
    PYTHONHASHSEED=0 LD_PRELOAD="$work/rdtscp_stub.so" valgrind --tool=callgrind --log-file="$work/log" \
        --callgrind-out-file="$work/out" /usr/bin/python3 "$script" --once --case "$case" --layers "$@"
    grep -o 'Collected : [0-9]*' "$work/log" | cut -d' ' -f3
}

# Instructions of the timed region, plus the one-time costs that cancel: <layers>
region() {
    local whole setup
    whole=$(count "$1")
    setup=$(count "$1" --setup-only)
    echo $((whole - setup))
}

region1=$(region "$l1")
region2=$(region "$l2")
echo $(((region2 - region1) / (l2 - l1)))
