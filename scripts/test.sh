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
displayfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$displayfile" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
[ -s "$displayfile" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$displayfile")"
rm -f "$displayfile"
export LIBGL_ALWAYS_SOFTWARE=1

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
