#!/usr/bin/env bash
# Proves that another project can build zel_codegen from source with add_subdirectory: in Release,
# with none of the project's own settings reaching it (no -Werror, no output directories), without
# a single warning from the project's code, and with a consumer program that runs.
#
#   tests/subproject/run.sh <c++ compiler>
set -euo pipefail

[[ $# -eq 1 ]] || {
    echo "usage: $0 <c++ compiler>" >&2
    exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "subproject: $*" >&2
    exit 1
}

cmake -S "$here" -B "$work" -G Ninja --log-level=WARNING \
    -DCMAKE_CXX_COMPILER="$1" -DCMAKE_BUILD_TYPE=Release
if ninja -C "$work" -t commands zel_codegen zel_harness | grep -q -- -Werror; then
    fail "the project's code is compiled with -Werror inside another project"
fi
cmake --build "$work" -j 2 2>&1 | tee "$work/build.log"
if grep -q 'warning:' "$work/build.log"; then
    fail "the Release build warns"
fi
[[ ! -e $work/bin && ! -e $work/lib ]] || fail "the project set the consumer's output directories"
grep -q '^ZEL_WARNINGS_AS_ERRORS:BOOL=OFF$' "$work/CMakeCache.txt" ||
    fail "warnings are errors by default"
"$work/consumer"
