#!/usr/bin/env bash
# Builds the viewer and opens it on the given point file, or on the bundled sample when none is given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/deps.sh
need_packages $BUILD_PACKAGES

cmake --preset dev -DORRELIN_BUILD_TESTS=OFF -DORRELIN_BUILD_BENCH=OFF >/dev/null
cmake --build --preset dev --target all -j "$(nproc)"

if [ ! -x build/dev/orrelin ]; then
  echo "The libraries are built; the viewer program is not there yet."
  exit 0
fi
file="${1:-$root/data/sample.txt}"
exec build/dev/orrelin "$file" "${@:2}"
