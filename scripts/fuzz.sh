#!/usr/bin/env bash
# Builds a fuzz target (the fuzz preset: libFuzzer, AddressSanitizer, UBSan) and runs it for a bounded time. Fails when
# the fuzzer finds a crash or a broken property. Targets:
#   pointParser  the viewer's point reader against the fscanf loop, bit for bit (differential)
#   pointTable   orrelin-mls's table reader on any input, and its CSV writer and reader round trip
#
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS] [TARGET]     (defaults: build/fuzz, 20, pointParser)
#
# The targets are CMake targets of the fuzz preset (fuzz/CMakeLists.txt).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/fuzz}"
seconds="${2:-20}"
target="${3:-pointParser}"
case "$target" in
  pointParser | pointTable) ;;
  *)
    echo "fuzz.sh: unknown target '$target' (pointParser or pointTable)" >&2
    exit 2
    ;;
esac
command -v clang++-14 >/dev/null || { echo "fuzz.sh: clang++-14 not found (scripts/deps.sh installs clang-14)" >&2; exit 1; }

# The fuzz preset's configuration (clang, libFuzzer, ASan + UBSan) in the build folder given.
mkdir -p "$out"
out="$(cd "$out" && pwd)"
if [ ! -f "$out/CMakeCache.txt" ]; then
  cmake --preset fuzz -S "$root" -B "$out" >/dev/null
fi
cmake --build "$out" --target "${target}_fuzz" -j "$(nproc)" >/dev/null
binary="$out/fuzz/${target}_fuzz"

# Seed inputs: ordinary files and the corners of their syntax.
corpus="$out/corpus-$target"
mkdir -p "$corpus"
seed() { printf "$2" >"$corpus/seed-$1"; }
if [ "$target" = pointTable ]; then
  seed points '0.1 0.25\n0.12 0.31\n-1e-3\n-2.5\n'
  seed csv 'x, y, t, note\n1, 2, 2026-12-15T10:00:00Z, "a, ""b"""\n3, 4, 5, #c\n'
  seed table '# x y w\n1 2 3\n4 5 six\n'
  seed quotes '"x","y"\n"1"  ,2\n"3\n'
  seed blanks ' padded \n\t\v\f\r\n#\n,,\n'
else
  seed plain '0.100000 0.250000\n0.120000 0.310000\n-1e-3 -2.5\n'
  seed spaces ' \t1\v2\f3\r4\n5 '
  seed exponents '1e 2e+ 3E-4 .5 -.5 5. 1.e5 1e5e3'
  seed touching '1-2+3.5.5 1,2'
  seed hex '0x1p3 0X.8P-1 0x. 0x 0x1e+5 -0x1.fffffep127'
  seed special 'inf 1 nan(12) INFINITY -NaN infx'
  seed range '3.4028235e38 3.40282357e38 1e40 1e-45 7e-46 -1e-50 1.17549435e-38'
  seed digits '0.000000000000000000000000000000000000000000001e45 123456789012345678901234567890 16777217'
  seed nul '1 2\0003 4'
  seed word '1 2 3 word 4 5'
fi

echo "fuzz.sh: running for ${seconds}s"
cd "$out"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$out/" "$corpus"
