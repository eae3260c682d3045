#!/usr/bin/env bash
# Soak test: drives the viewer with random input under Xvfb for the given time and samples its memory
# (scripts/soak.py says what it does and when it fails).
#
#   scripts/soak.sh [SECONDS] [BINARY]    (defaults: 600, the release build, built here)
#
# Uses the X server named by DISPLAY when it is set, otherwise starts an Xvfb of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
binary="${2:-}"
cd "$root"
. scripts/deps.sh
need_packages xvfb xdotool

if [ -z "$binary" ]; then
  need_packages $BUILD_PACKAGES
  cmake --preset release >/dev/null
  cmake --build --preset release --target orrelin -j "$(nproc)"
  binary="$root/build/release/orrelin"
fi

xvfb_pid=""
trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
if [ -z "${DISPLAY:-}" ]; then
  . "$root/scripts/xvfb.sh"
  start_xvfb
fi
export LIBGL_ALWAYS_SOFTWARE=1
python3 "$root/scripts/soak.py" "$seconds" "$binary"
