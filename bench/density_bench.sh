#!/usr/bin/env bash
# How the cost of orrelin-mls's fits grows with the density of the data, for one or two builds side by
# side (e.g. before and after a change), in one run:
#   - the tool's benchmark curve (r = 1 + 0.1 cos 5t, noise a quarter width, as bench/mls_tool_bench.sh)
#     at one width, 0.05, with 30, 300, 3000 and 30000 points per width (points within one width of a
#     point: 15 on each side). Every point supports the fits; about 2000 of them, in a box on the
#     curve (--only), are projected (three steps). The time is the tool's own "project" phase divided
#     by the points projected: microseconds a point, and the ratio to the sparsest curve.
#   - 10^5 copies of one point: wall time of the whole run.
# Each figure is the fastest of REPEATS runs (other work on the machine only ever adds time).
#
#   bench/density_bench.sh                          the release build alone
#   BASE=/path/to/other/orrelin-mls bench/density_bench.sh   that build beside it
#   DENSITIES="30 300" ACCURACY=1e-6 bench/density_bench.sh  fewer densities; --accuracy for this build
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bin="${BIN:-build/release/batch/orrelin-mls}"
base="${BASE:-}"
repeats="${REPEATS:-2}"
data="${DATA_DIR:-build/release/bench-data}"
densities=(${DENSITIES:-30 300 3000 30000})
accuracy="${ACCURACY:-}"
mkdir -p "$data"
[ -x "$bin" ] || { echo "no $bin: build it first (cmake --build --preset release --target orrelin-mls)" >&2; exit 1; }
width=0.05

# The curve with d points per width at the width above, and the --only box of about 2000 of them.
make_curve() {
  /usr/bin/python3 - "$1" "$2" "$width" <<'PY'
import sys, numpy as np
d, path, width = float(sys.argv[1]), sys.argv[2], float(sys.argv[3])
t = np.linspace(0, 2 * np.pi, 100001)
r = 1 + 0.1 * np.cos(5 * t)
length = np.sum(np.hypot(np.diff(r * np.cos(t)), np.diff(r * np.sin(t))))
n = int(round(d * length / (2 * width)))
if path != "-":
    rng = np.random.default_rng(1)
    t = rng.uniform(0, 2 * np.pi, n)
    r = 1 + 0.1 * np.cos(5 * t) + 0.25 * width * rng.standard_normal(n)
    np.savetxt(path, np.column_stack([r * np.cos(t), r * np.sin(t)]), fmt="%.17g")
# Points near t = 0 lie at x about 1.1, y about 1.1 t: a band of half height 1.1 pi 2000 / n.
half = min(2.0, 1.1 * np.pi * 2000 / n)
print(n, f"0.5,{-half!r},2,{half!r}")
PY
}

# Seconds of the "project" phase and the points projected, from the tool's summary line.
project_time() {
  local summary
  summary="$("$@" 2>&1 >/dev/null | grep 'points read' || true)"
  echo "$summary" | sed -E 's/.* ([0-9]+) projected.*project ([0-9.e+-]+) s.*/\2 \1/'
}

fastest() {  # the smallest first field of repeated runs of "$@"
  local best="" line
  for ((i = 0; i < repeats; i++)); do
    line="$("$@")"
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best="$line"; fi
  done
  echo "$best"
}

builds=("$bin")
[ -n "$base" ] && builds=("$base" "$bin")
extra=()
[ -n "$accuracy" ] && extra=(--accuracy "$accuracy")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-11s %9s %8s' "points/width" points projected
for b in "${builds[@]}"; do printf ' | %-28s' "$([ "$b" = "$bin" ] && echo "BIN" || echo "BASE")"; done
printf '\n%-11s %9s %8s' "" "" ""
for b in "${builds[@]}"; do printf ' | %12s %15s' "us/point" "x sparsest"; done
echo
declare -A first
for d in "${densities[@]}"; do
  file="$data/density-$d.txt"
  read -r n box < <(make_curve "$d" -)
  [ -s "$file" ] || make_curve "$d" "$file" >/dev/null
  printf '%-11s %9s' "$d" "$n"
  shown=0
  for b in "${builds[@]}"; do
    args=(--width "$width" --only "$box" "$file")
    [ "$b" = "$bin" ] && args=("${extra[@]}" "${args[@]}")
    read -r seconds projected < <(fastest project_time "$b" "${args[@]}")
    [ "$shown" = 0 ] && printf ' %8s' "$projected" && shown=1
    perPoint="$(awk -v s="$seconds" -v p="$projected" 'BEGIN { printf "%.3f", 1e6 * s / p }')"
    [ -n "${first[$b]:-}" ] || first[$b]="$perPoint"
    printf ' | %12s %15s' "$perPoint" "$(awk -v a="$perPoint" -v b="${first[$b]}" 'BEGIN { printf "%.1f", a / b }')"
  done
  echo
done

# 10^5 copies of one point, whole run.
same="$data/same-100000.txt"
[ -s "$same" ] || /usr/bin/python3 -c "open('$same', 'w').write('1.5 2.5\n' * 100000)"
printf '%-30s' "10^5 copies of one point, s"
for b in "${builds[@]}"; do
  if [ "$b" != "$bin" ] && [ "${SKIP_SLOW_BASE:-1}" = 1 ]; then
    # Quadratic before the coincident points were collapsed: timed on 10^4 copies, scaled by 100.
    small="$data/same-10000.txt"
    [ -s "$small" ] || /usr/bin/python3 -c "open('$small', 'w').write('1.5 2.5\n' * 10000)"
    start=$(date +%s.%N); "$b" --width 0.1 -q "$small" >/dev/null 2>&1 || true; end=$(date +%s.%N)
    printf ' | %10s (10^4 x 100)' "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", 100 * (b - a) }')"
  else
    start=$(date +%s.%N); "$b" --width 0.1 -q "$same" >/dev/null 2>&1; end=$(date +%s.%N)
    printf ' | %10s' "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')"
  fi
done
echo
