#!/usr/bin/env bash
# End-to-end benchmark of orrelin-mls on a noisy closed curve of N points, the width set so that about
# 30 points lie within one width of a point: three projection steps with the default columns, against
# the tool's own I/O floor (the same command with --iterations 0 --columns x,y, which reads, indexes
# and writes without fitting). Each command runs `repeats` times, alternating, under /usr/bin/time -v;
# the table uses the fastest run of each (other work on the machine only ever adds time) and the
# largest peak resident memory. CPU seconds (user + system) are listed too: on a loaded machine they
# show the work done where wall time mostly shows the wait for a core.
#
#   bench/mls_tool_bench.sh [N ...]        default: 1000000 10000000
#   REPEATS=3 BIN=build/release/batch/orrelin-mls bench/mls_tool_bench.sh 1000000
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bin="${BIN:-build/release/batch/orrelin-mls}"
repeats="${REPEATS:-2}"
data="${DATA_DIR:-build/release/bench-data}"
mkdir -p "$data"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000)
[ -x "$bin" ] || { echo "no $bin: build it first (cmake --build --preset release --target orrelin-mls)" >&2; exit 1; }

# The cloud: r = 1 + 0.1 cos 5t with Gaussian noise of a quarter width, rows in random order; prints
# the width.
make_cloud() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, numpy as np
n, path = int(sys.argv[1]), sys.argv[2]
t = np.linspace(0, 2 * np.pi, 100001)
r = 1 + 0.1 * np.cos(5 * t)
length = np.sum(np.hypot(np.diff(r * np.cos(t)), np.diff(r * np.sin(t))))
width = 15 * length / n  # 30 points within one width, 15 on each side
if path != "-":
    rng = np.random.default_rng(1)
    t = rng.uniform(0, 2 * np.pi, n)
    r = 1 + 0.1 * np.cos(5 * t) + 0.25 * width * rng.standard_normal(n)
    np.savetxt(path, np.column_stack([r * np.cos(t), r * np.sin(t)]), fmt="%.17g")
print(repr(width))
PY
}

# Runs a command under /usr/bin/time -v; prints "wall-seconds kilobytes cpu-seconds".
measure() {
  local log
  log="$(mktemp)"
  /usr/bin/time -v "$@" 2>"$log" >/dev/null
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
              /Maximum resident set size/ { kb = $2 }
              /User time|System time/ { cpu += $2 }
              END { print s, kb, cpu }' "$log"
  rm -f "$log"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %8s %8s %10s %6s %9s %9s %6s %10s %8s %9s\n' points "file MB" "floor s" "3 steps s" ratio \
  "floor cpu" "steps cpu" "ratio" "points/s" "peak MB" "peak/file"
for n in "${sizes[@]}"; do
  file="$data/curve-$n.txt"
  [ -s "$file" ] || make_cloud "$n" "$file" >/dev/null
  width="$(make_cloud "$n" -)"
  out="$data/out-$n.txt"
  best_floor=1e9 best_full=1e9 cpu_floor=1e9 cpu_full=1e9 peak=0
  min() { echo "$1 $2" | awk '{ print ($1 < $2) ? $1 : $2 }'; }
  for _ in $(seq "$repeats"); do
    read -r s kb cpu < <(measure "$bin" --quiet --width "$width" --iterations 0 --columns x,y "$file" "$out")
    best_floor="$(min "$s" "$best_floor")" cpu_floor="$(min "$cpu" "$cpu_floor")"
    read -r s kb cpu < <(measure "$bin" --quiet --width "$width" "$file" "$out")
    best_full="$(min "$s" "$best_full")" cpu_full="$(min "$cpu" "$cpu_full")"
    peak=$(( kb > peak ? kb : peak ))
  done
  rm -f "$out"
  bytes="$(stat -c %s "$file")"
  awk -v n="$n" -v b="$bytes" -v f="$best_floor" -v t="$best_full" -v cf="$cpu_floor" -v ct="$cpu_full" -v k="$peak" 'BEGIN {
    printf "%-10d %8.1f %8.2f %10.2f %6.2f %9.2f %9.2f %6.2f %10.3g %8.1f %9.2f\n",
      n, b / 1e6, f, t, t / f, cf, ct, ct / cf, n / t, k / 1024, k * 1024 / b }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ratio: 3 steps / floor, wall and CPU (target <= 3); points/s: wall; peak: largest resident memory of the"
echo "3-step runs (target <= ~4x the file)"
