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
  displayfile="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$displayfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
  [ -s "$displayfile" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$displayfile")"
  rm -f "$displayfile"
fi
export LIBGL_ALWAYS_SOFTWARE=1
python3 "$root/scripts/soak.py" "$seconds" "$binary"
