#!/usr/bin/env bash
# Builds the viewer and opens it on the given point file, or on the bundled sample when none is given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/deps.sh
need_packages $BUILD_PACKAGES

# The optimised build: the viewer redraws every frame from scratch, so a debug build is slow on large sets.
cmake --preset release >/dev/null
cmake --build --preset release --target orrelin -j "$(nproc)"

file="${1:-$root/data/sample.txt}"
exec build/release/orrelin "$file" "${@:2}"
