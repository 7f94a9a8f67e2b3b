#!/bin/bash
# Installs the peers of the performance comparison from Debian packages, if missing.
# Quiet and quick when they are already there; refreshes the package lists only when
# apt cannot see a candidate for one of them.
set -euo pipefail

# The workload's peers, then the case runner's.
packages=(python3-onnx python3-torch libgtest-dev catch2 doctest-dev)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

for package in "${missing[@]}"; do
    if ! apt-cache policy "$package" 2>/dev/null | grep -q 'Candidate: [0-9]'; then
        "${sudo[@]}" apt-get update -qq
        break
    fi
done

echo "installing ${missing[*]}" >&2
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
