#!/usr/bin/env bash
# Builds the release preset, runs every benchmark of orrelin_bench and prints, from that one run, the
# time of each benchmark and the ratios listed below.
#
#   scripts/bench.sh                                    everything (a few minutes)
#   scripts/bench.sh --benchmark_filter=points:100000   any Google Benchmark options are passed on
#
# A full run (no options) ends with bench/mls_tool_bench.sh: orrelin-mls end to end against its I/O floor.
#
# The machine has two cores: the load average is printed before and after the run, since other work
# on the machine slows the two-thread benchmarks most. Each benchmark runs five times, the runs of
# all benchmarks shuffled together, and the tables use the fastest of the five: other work on the
# machine only ever adds time, and a burst of it then spoils a run or two rather than one side of a
# ratio.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/deps.sh
need_packages $BUILD_PACKAGES libbenchmark-dev python3 xvfb

# Ratios to print, one a line: column title | numerator benchmark | denominator benchmark. A ratio is
# the wall time of the numerator divided by that of the denominator, for every case (the part of the
# name after the first '/') that both have. Add lines here for new benchmarks.
RATIOS='
project speed-up|BM_ProjectReference|BM_ProjectFast
line+quad speed-up|BM_PanelReference|BM_PanelFast
fit() speed-up|BM_PanelReference|BM_FitFast
project/floor|BM_ProjectFast|BM_WeightsFloor
line+quad/floor|BM_PanelFast|BM_WeightsFloor
fit()/floor|BM_FitFast|BM_WeightsFloor
field: full pass/pruned|BM_FieldFullPass|BM_FieldPruned
field: full pass/viewer|BM_FieldFullPass|BM_FieldViewer
engine vs full pass|BM_EngineFullPass|BM_EngineProjectAll
index build/read|BM_IndexBuild|BM_ReadPoints
search share|BM_FitSearch|BM_FitWhole
sums share|BM_FitSums|BM_FitWhole
solve share|BM_FitSolve|BM_FitWhole
'

cmake --preset release >/dev/null
cmake --build --preset release --target orrelin_bench -j "$(nproc)"

results="$(mktemp --suffix=.json)"
trap 'rm -f "$results"; [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
build/release/bench/orrelin_bench --benchmark_out="$results" --benchmark_out_format=json \
  --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 \
  --benchmark_display_aggregates_only=true "$@"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

RATIOS="$RATIOS" python3 - "$results" <<'EOF'
import json, os, sys

with open(sys.argv[1]) as f:
    runs = json.load(f)["benchmarks"]
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

# Wall time in seconds per family and case: the fastest of its repetitions.
times, order = {}, []
for r in runs:
    if r.get("error_occurred") or r.get("run_type") == "aggregate":
        continue
    name = r.get("run_name", r["name"])
    family, _, case = name.partition("/")
    # How a benchmark is timed is not part of its case: a full pass timed by hand on a sample pairs
    # with the same case timed by the library.
    case = "/".join(p for p in case.split("/") if not (p.startswith("iterations:") or p in ("manual_time", "real_time")))
    points = [int(part[7:]) for part in case.split("/") if part.startswith("points:")]
    seconds = r["real_time"] * scale[r["time_unit"]]
    if (family, case) not in times:
        order.append((family, case))
    elif times[(family, case)][0] <= seconds:
        continue
    times[(family, case)] = (seconds, seconds / points[0] if points else None)

# Cases in natural order (numbers in names compared as numbers), then families by name.
def natural(text):
    parts = []
    for part in text.replace(":", "/").split("/"):
        parts.append((0, int(part), "") if part.isdigit() else (1, 0, part))
    return parts
order = sorted(order, key=lambda fc: (natural(fc[1]), fc[0]))

def show(seconds):
    for unit, factor in (("s", 1), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= factor:
            return f"{seconds / factor:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"

print("\nWall time per call (fastest run)")
width = max(len(f + "/" + c) for f, c in order) if order else 10
for family, case in order:
    seconds, per_point = times[(family, case)]
    extra = f"   {per_point * 1e9:.3g} ns/point" if per_point else ""
    print(f"  {(family + '/' + case).ljust(width)}  {show(seconds):>10}{extra}")

ratios = [line.split("|") for line in os.environ["RATIOS"].strip().splitlines() if line.strip()]
ratios = [(title.strip(), num.strip(), den.strip()) for title, num, den in ratios]
cases = []
for family, case in order:
    if case not in cases and any((num, case) in times and (den, case) in times for _, num, den in ratios):
        cases.append(case)
if not cases:
    sys.exit(0)

print("\nRatios of wall times (numerator / denominator, same run)")
for title, num, den in ratios:
    print(f"  {title}: {num} / {den}")
case_width = max(len(c) for c in cases)
columns = [max(len(title), 8) for title, _, _ in ratios]
print("  " + "case".ljust(case_width) + "".join("  " + t.rjust(w) for (t, _, _), w in zip(ratios, columns)))
values = {title: [] for title, _, _ in ratios}
for case in cases:
    cells = []
    for (title, num, den), w in zip(ratios, columns):
        if (num, case) in times and (den, case) in times:
            value = times[(num, case)][0] / times[(den, case)][0]
            values[title].append(value)
            cells.append(f"{value:.2f}".rjust(w))
        else:
            cells.append("-".rjust(w))
    print("  " + case.ljust(case_width) + "".join("  " + c for c in cells))
print("  " + "smallest".ljust(case_width) + "".join(
    "  " + (f"{min(values[t]):.2f}" if values[t] else "-").rjust(w) for (t, _, _), w in zip(ratios, columns)))
print("  " + "largest".ljust(case_width) + "".join(
    "  " + (f"{max(values[t]):.2f}" if values[t] else "-").rjust(w) for (t, _, _), w in zip(ratios, columns)))
EOF

# Frames of the whole viewer draw into a window, so they run in an Xvfb of their own; the program
# prints its own ratio tables: frame against fits, every ring against the kept layer, dragging with
# the engine's fits against a full pass (10^3 to 10^7 points, widths 0.025 and 0.005), the redraw
# after a resize and the start-up to the first complete frame (fresh processes; --startup_runs=N,
# 0 skips it) against 10^3 points. A full run also measures the memory of the viewer at 10^7 points.
cmake --build --preset release --target orrelin_frame_bench orrelin_viewer_memory -j "$(nproc)"
. scripts/xvfb.sh
start_xvfb
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
build/release/bench/orrelin_frame_bench "$@"
if [ $# -eq 0 ]; then build/release/bench/orrelin_viewer_memory 10000000; fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The batch tool end to end, at 10^6 and 10^7 points, against its own I/O floor (a full run only).
if [ $# -eq 0 ]; then
  cmake --build --preset release --target orrelin-mls -j "$(nproc)"
  bench/mls_tool_bench.sh
fi
