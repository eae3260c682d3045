#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test twice: in the optimised build and under
# AddressSanitizer + UndefinedBehaviorSanitizer; then the core tests (the threaded fits among them)
# under ThreadSanitizer. Tests that need a display run in an Xvfb server started here.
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
for preset in dev asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs" --timeout 300 || status=1
done

# ThreadSanitizer: only the core tests are built (the build preset names their target) and run.
echo "== tsan build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
echo "== tsan tests"
ctest --preset tsan -j "$jobs" --timeout 300 || status=1
exit $status
