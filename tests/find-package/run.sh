#!/usr/bin/env bash
# Proves that another project can use an installed zel_codegen: installs the library into a
# temporary prefix and moves it elsewhere, then builds and runs tests/find-package against it, once
# with find_package(zel_codegen) and once with the flags pkg-config gives for zel_codegen.
#
#   tests/find-package/run.sh <c++ compiler> [cmake arguments for the library, e.g.
#                                             -DBUILD_SHARED_LIBS=ON]
#       builds the library from this source tree first;
#   tests/find-package/run.sh --installing <build directory> <c++ compiler>
#       installs a library already built there.
set -euo pipefail

usage() {
    echo "usage: $0 <c++ compiler> [cmake arguments...]" >&2
    echo "       $0 --installing <build directory> <c++ compiler>" >&2
    exit 2
}
[[ $# -ge 1 ]] || usage
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ $1 == --installing ]]; then
    [[ $# -eq 3 ]] || usage
    library=$2
    compiler=$3
else
    compiler=$1
    shift
    library=$work/library
    cmake -S "$root" -B "$library" -G Ninja --log-level=WARNING \
        -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release \
        -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF "$@"
    cmake --build "$library" --target zel_codegen zel_eval -j 2
fi
cmake --install "$library" --component zel_codegen --prefix "$work/installed" >/dev/null
# An installed tree may be moved: nothing in it may name the prefix it was installed to.
mv "$work/installed" "$work/prefix"

cmake -S "$here" -B "$work/consumer" -G Ninja --log-level=WARNING \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/prefix"
cmake --build "$work/consumer" -j 2
"$work/consumer/consumer"
"$work/consumer/eval_consumer"

pc_file=$(find "$work/prefix" -name zel_codegen.pc)
[[ -n $pc_file ]] || {
    echo "no zel_codegen.pc installed" >&2
    exit 1
}
export PKG_CONFIG_PATH=${pc_file%/*}
# shellcheck disable=SC2046 # the flags are separate words
"$compiler" -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags zel_codegen) \
    -DZEL_EXPECTED_VERSION="\"$(pkg-config --modversion zel_codegen)\"" "$here/main.cpp" \
    $(pkg-config --libs zel_codegen) -o "$work/pkg-config-consumer"
"$work/pkg-config-consumer"
