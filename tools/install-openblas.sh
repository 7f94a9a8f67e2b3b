#!/usr/bin/env bash
# Installs OpenBLAS with its CBLAS header (Debian's libopenblas-dev), which the evaluator needs, if
# it is missing. Quiet and quick when it is already there.
set -euo pipefail

package=libopenblas-dev
if dpkg -s "$package" >/dev/null 2>&1; then
    exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if ! apt-cache policy "$package" 2>/dev/null | grep -q 'Candidate: [0-9]'; then
    "${sudo[@]}" apt-get update -qq
fi
echo "installing $package" >&2
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$package" >/dev/null
