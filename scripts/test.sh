#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test in the optimised build; then the layers'
# suites and the tool again under AddressSanitizer + UndefinedBehaviorSanitizer (the e2e, soak, Dask,
# fuzz and package tests run once), and the threaded suites (fit, engine) under ThreadSanitizer. The
# sanitizer presets build only the targets they run. Tests that need a display run in an Xvfb server
# started here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/deps.sh
need_packages $BUILD_PACKAGES $TEST_PACKAGES

jobs="$(nproc)"

# One X server for the whole run, on a free display number, software-rendered by Mesa.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
. scripts/xvfb.sh
start_xvfb

status=0
for preset in dev asan tsan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs" --timeout 300 || status=1
done
exit $status
