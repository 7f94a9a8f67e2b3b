#!/usr/bin/env bash
# Proves that another project can use an installed zel_codegen: builds and installs the library from
# this source tree into a temporary prefix, then builds and runs tests/find-package against it with
# find_package(zel_codegen).
#
#   tests/find-package/run.sh <c++ compiler> [extra cmake arguments for the library, e.g.
#                                             -DBUILD_SHARED_LIBS=ON]
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 <c++ compiler> [cmake arguments...]" >&2
    exit 2
fi
compiler=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$work/library" -G Ninja --log-level=WARNING \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release \
    -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF "$@"
cmake --build "$work/library" --target zel_codegen -j 2
cmake --install "$work/library" --component zel_codegen --prefix "$work/prefix" >/dev/null

cmake -S "$here" -B "$work/consumer" -G Ninja --log-level=WARNING \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/prefix"
cmake --build "$work/consumer" -j 2
"$work/consumer/consumer"
