#!/usr/bin/env bash
# Runs the example program on a point file and holds its output against orrelin-mls on the same file:
# one line per input point, six numbers, the same projected points, and the same normals and curvature
# up to the sign that orrelin-mls's orientation gives them. The example reads the viewer's point format,
# whose numbers are 32-bit floats, and the tool reads doubles: the results agree to about 1e-7.
#   tests/examples.sh SMOOTH_POINTS ORRELIN_MLS POINTS
set -euo pipefail
example="$1" tool="$2" points="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$example" "$points" 0.05 >"$work/example.txt"
"$tool" --quiet --width 0.05 --columns x,y,nx,ny,curvature,stable "$points" "$work/tool.txt"
/usr/bin/python3 - "$work/example.txt" "$work/tool.txt" "$points" <<'PY'
import math, sys
example = [line.split() for line in open(sys.argv[1])]
tool = [line.split() for line in open(sys.argv[2]) if line.strip() and not line.startswith(("#", "x"))]
numbers = open(sys.argv[3]).read().split()
assert len(example) == len(numbers) // 2, f"{len(example)} lines for {len(numbers) // 2} points"
assert len(example) == len(tool), f"{len(example)} lines, orrelin-mls wrote {len(tool)}"
stable = 0
for row, (a, b) in enumerate(zip(example, tool), 1):
    assert len(a) == 6, f"line {row}: {a}"
    sign = -1.0 if float(a[2]) * float(b[2]) + float(a[3]) * float(b[3]) < 0 else 1.0
    for k in range(5):
        x, y = float(a[k]) * (sign if k >= 2 else 1.0), float(b[k])
        if math.isnan(y):
            assert math.isnan(x), f"line {row} column {k + 1}: {x} where orrelin-mls has nan"
        else:
            assert abs(x - y) <= (1e-4 if k == 4 else 1e-6) * max(1.0, abs(y)), f"line {row} column {k + 1}: {x} vs {y}"
    assert a[5] == b[5], f"line {row}: stable {a[5]} vs {b[5]}"
    stable += a[5] == "1"
assert stable > len(example) // 2, f"only {stable} of {len(example)} fits stable"
print(f"smooth_points: {len(example)} points as orrelin-mls gives them, {stable} stable")
PY
