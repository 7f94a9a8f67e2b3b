#!/usr/bin/env bash
# Installs what building the project needs from Debian's packages, each only if it is missing.
#
#   tools/setup.sh               the toolchain, GoogleTest, Google Benchmark, OpenBLAS (the
#                                evaluator's matrix products), Python with NumPy (the tests read
#                                what the programs write) and with its headers, pybind11 and pytest
#                                (the Python package and its tests), tic (the runner's tests compile
#                                terminal descriptions), nlohmann-json and libxml2 (the runner
#                                fuzzer reads its reports back): every build and test
#   tools/setup.sh --selfcheck   the toolchain and libdw's header (backtraces name files and
#                                lines): the self-check program
set -euo pipefail

packages=(cmake ninja-build g++ libdw-dev)
case ${1:-} in
    "") packages+=(libgtest-dev libgmock-dev libbenchmark-dev libopenblas-dev python3 python3-numpy
        pkg-config python3-dev pybind11-dev python3-pytest ncurses-bin nlohmann-json3-dev
        libxml2-dev) ;;
    --selfcheck) ;;
    *)
        echo "usage: $0 [--selfcheck]" >&2
        exit 2
        ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
echo "installing ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
