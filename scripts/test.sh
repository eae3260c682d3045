#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test in the optimised build; then the layers'
# suites and the tool again under AddressSanitizer + UndefinedBehaviorSanitizer (the e2e, soak, Dask,
# fuzz and package tests run once), and the tests that start threads (tests/CMakeLists.txt lists them)
# under ThreadSanitizer. The sanitizer presets build only the targets they run, each while the preset
# before it is tested. Tests that need a display run in an Xvfb server started here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/deps.sh
need_packages $BUILD_PACKAGES $TEST_PACKAGES

jobs="$(nproc)"

# One X server for the whole run, on a free display number, software-rendered by Mesa.
xvfb_pid=""
build_pid=""
build_log="$(mktemp)"
cleanup() {
  [ -n "$build_pid" ] && kill "$build_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -f "$build_log" "$build_log".*
}
trap cleanup EXIT
. scripts/xvfb.sh
start_xvfb

# Each preset's tests run while the next preset builds in the background at a lower priority: the
# tests that hold the X server leave a core idle much of the time, and the build takes what they
# leave. A build's output is shown when it fails.
start_build() {
  cmake --preset "$1" >/dev/null
  nice -n 10 cmake --build --preset "$1" -j "$jobs" >"$build_log.$1" 2>&1 &
  build_pid=$!
}
finish_build() {
  local ok=0
  wait "$build_pid" || ok=$?
  build_pid=""
  if [ "$ok" -ne 0 ]; then
    cat "$build_log.$1"
    echo "== $1 build failed" >&2
    exit 1
  fi
}

status=0
presets=(dev asan tsan)
echo "== dev build"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
for i in "${!presets[@]}"; do
  preset="${presets[$i]}"
  next="${presets[$((i + 1))]:-}"
  if [ -n "$next" ]; then
    echo "== $next build (in the background)"
    start_build "$next"
  fi
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs" --timeout 300 || status=1
  if [ -n "$next" ]; then
    finish_build "$next"
    echo "== $next build done"
  fi
done
exit $status
