# Sourced by the other scripts: makes sure Debian packages are installed.
# need_packages PKG...: installs the missing ones when running as root, otherwise stops with the
# apt-get line to run.

BUILD_PACKAGES="cmake g++ make pkg-config freeglut3-dev libglu1-mesa-dev libjpeg-dev libhwy-dev libcli11-dev libcairo2-dev pybind11-dev python3-dev"
TEST_PACKAGES="libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool x11-apps netpbm poppler-utils libstb-dev clang-14 libclang-rt-14-dev dpkg-dev desktop-file-utils man-db python3 python3-dask python3-distributed python3-numpy python3-pytest python3-matplotlib python3-pil time"
# The peer of bench/peers/compare.sh and what its curves and scores need (numpy, scipy from Debian's
# /usr/bin/python3).
PEER_PACKAGES="pcl-tools fonts-dejavu-core python3-fonttools python3-numpy python3-scipy"

need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y -q "${missing[@]}" >/tmp/orrelin-apt.log 2>&1; then
      apt-get update -q >>/tmp/orrelin-apt.log 2>&1
      apt-get install -y -q "${missing[@]}" >>/tmp/orrelin-apt.log 2>&1 || {
        cat /tmp/orrelin-apt.log >&2
        echo "Could not install ${missing[*]}" >&2
        exit 1
      }
    fi
  else
    echo "Missing packages. Run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}
