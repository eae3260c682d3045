#!/usr/bin/env bash
# orrelin-mls side by side with a peer MLS smoother, pcl_mls_smoothing (Debian's pcl-tools), on the same
# noisy circle and DejaVu Sans glyph outline at 10^4 and 10^5 points: wall time (fastest of 3 runs of
# each whole command, I/O included), points per second, CPU time, RMS distance to the true curve and
# RMS normal angle error. The weights are matched and the peer's 3D input built as compare.py describes.
#
#   bench/peers/compare.sh                                   the table of README's "Peers, side by side"
#   bench/peers/compare.sh --sizes 1000000 --curves S        any compare.py options are passed on
#
# The machine has two cores: the load average is printed before and after. orrelin-mls runs a thread
# per core, the peer one thread; the CPU column shows the work done whatever the load.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
. scripts/deps.sh
need_packages $BUILD_PACKAGES $PEER_PACKAGES

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target orrelin-mls >/dev/null

echo "command: bench/peers/compare.sh $*"
echo "pcl-tools $(dpkg-query -W -f='${Version}' pcl-tools), $(nproc) cores"
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 bench/peers/compare.py --bin build/release/batch/orrelin-mls "$@"
