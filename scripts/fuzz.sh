#!/usr/bin/env bash
# Builds the differential fuzz target of the point reader with libFuzzer and AddressSanitizer and runs
# it for a bounded time. Fails when the fuzzer finds a crash or a difference from the fscanf loop.
#
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]     (defaults: build/fuzz, 20)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/fuzz}"
seconds="${2:-20}"
cxx="${FUZZ_CXX:-clang++-14}"

command -v "$cxx" >/dev/null || { echo "fuzz.sh: $cxx not found (scripts/deps.sh installs clang-14)" >&2; exit 1; }
mkdir -p "$out"
out="$(cd "$out" && pwd)"

sources=("$root/fuzz/pointParser_fuzz.cpp" "$root/PointList/pointParser.cpp" "$root/util/geometry.cpp"
         "$root/util/check.cpp")
binary="$out/pointParser_fuzz"
stale=0
[ -x "$binary" ] || stale=1
for f in "${sources[@]}" "$root/PointList/pointParser.h" "$root/util/geometry.h" "$root/util/check.h" "$0"; do
  [ "$f" -nt "$binary" ] && stale=1
done
if [ "$stale" = 1 ]; then
  echo "fuzz.sh: building $binary"
  "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -fno-omit-frame-pointer -I"$root" "${sources[@]}" -o "$binary.tmp"
  mv "$binary.tmp" "$binary"
fi

# Seed inputs: ordinary point files and the corners of the number syntax.
corpus="$out/corpus"
mkdir -p "$corpus"
seed() { printf "$2" >"$corpus/seed-$1"; }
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

echo "fuzz.sh: running for ${seconds}s"
cd "$out"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$out/" "$corpus"
