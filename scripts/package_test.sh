#!/usr/bin/env bash
# Builds the Debian package from a configured and built build directory, checks its dependencies and
# contents, installs it with dpkg into a scratch root and runs what it installed there.
#
#   scripts/package_test.sh BUILD_DIR
#
# The scratch root has its own dpkg database; the package's dependencies are checked against this
# machine's packages by apt-get's simulation of `apt-get install ./orrelin_*.deb`.
set -euo pipefail
source="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)"
scratch="$(mktemp -d /tmp/orrelin-package-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

cd "$scratch"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >cpack.log 2>&1 || { cat cpack.log; fail "cpack failed"; }
deb="$(ls "$scratch"/out/orrelin_*.deb)"
echo "package: $(basename "$deb")"

# Dependencies come from the linked shared libraries: the C++ runtime, GLUT, OpenGL, GLU, libjpeg (and,
# with the Python module, python3 and python3-numpy).
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
names=" $(sed -E 's/\([^)]*\)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "
for library in libc6 libstdc++6 libjpeg62-turbo libglut3.12 libglu1-mesa libopengl0 libx11-6; do
  [[ "$names" == *" $library "* ]] || fail "$library is not among the dependencies"
done
# Installable here: apt resolves every dependency (simulated, nothing changes).
apt-get install -s -q "$deb" >apt.log 2>&1 || { cat apt.log; fail "apt-get cannot install the package"; }
grep -q "^Inst orrelin " apt.log || { cat apt.log; fail "apt-get would not install orrelin"; }

# Contents: programs, man pages, desktop entry, sample data; no headers or libraries (the Python
# module is a shared object, checked below).
contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for wanted in ./usr/bin/orrelin ./usr/share/man/man1/orrelin.1 ./usr/share/applications/orrelin.desktop \
  ./usr/share/orrelin/sample.txt; do
  grep -qx "$wanted" <<<"$contents" || fail "$wanted is missing from the package"
done
if grep -v '/dist-packages/orrelin\.' <<<"$contents" | grep -Eq '\.(h|hpp|a|so)$|/include/'; then
  fail "the package holds development files"
fi

# dpkg -i into the scratch root, with its own database. dpkg refuses to run without ldconfig and
# start-stop-daemon on the PATH, which a minimal environment (env -i, a CI runner) may leave out.
export PATH="$PATH:/usr/sbin:/sbin"
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" >dpkg.log 2>&1 || { cat dpkg.log; fail "dpkg -i failed"; }
dpkg --root="$root" -s orrelin | grep -q "^Status: install ok installed" || fail "dpkg does not list orrelin as installed"

version="$("$root/usr/bin/orrelin" --version)"
[ "$version" = "orrelin $(dpkg-deb -f "$deb" Version)" ] || fail "installed orrelin --version printed '$version'"
"$root/usr/bin/orrelin" --help | grep -q "^Usage: " || fail "installed orrelin --help printed no usage"
set +e
"$root/usr/bin/orrelin" >/dev/null
status=$?
set -e
[ "$status" = 1 ] || fail "installed orrelin without arguments ended with $status instead of 1"
MANWIDTH=80 man -l "$root/usr/share/man/man1/orrelin.1" 2>man.err | grep -q "point-file" || fail "the man page does not render"
[ ! -s man.err ] || { cat man.err; fail "the man page renders with warnings"; }
desktop-file-validate "$root/usr/share/applications/orrelin.desktop" || fail "the desktop entry does not validate"
grep -qx "Exec=orrelin %f" "$root/usr/share/applications/orrelin.desktop" || fail "the desktop entry does not pass the file"
if [ -x "$build/orrelin-mls" ] || grep -q "usr/bin/orrelin-mls" <<<"$contents"; then
  grep -qx ./usr/bin/orrelin-mls <<<"$contents" || fail "orrelin-mls is built but not packaged"
  [ -e "$root/usr/share/man/man1/orrelin-mls.1" ] || fail "the man page of orrelin-mls is missing"
fi
cmp -s "$root/usr/share/orrelin/sample.txt" "$source/data/sample.txt" || fail "the sample points differ"

# The Python module, where it is built: beside its type stub, in a folder on Debian's python3 path,
# importable with the numpy the package depends on, and giving the installed tool's numbers.
module="$(grep -E '^\./usr/lib/python3[^/]*/dist-packages/orrelin\.cpython-[^/]*\.so$' <<<"$contents" || true)"
if compgen -G "$build/python/orrelin*.so" >/dev/null || [ -n "$module" ]; then
  [ -n "$module" ] || fail "the Python module is built but not packaged"
  folder="$(dirname "${module#.}")"
  grep -qx ".$folder/orrelin.pyi" <<<"$contents" || fail "the module's type stub is not beside it"
  [[ "$names" == *" python3-numpy "* ]] || fail "python3-numpy is not among the dependencies"
  /usr/bin/python3 -c 'import sys; sys.exit(0 if sys.argv[1] in sys.path else 1)' "$folder" ||
    fail "$folder is not on the path of /usr/bin/python3"
  PYTHONPATH="$root$folder" /usr/bin/python3 - "$root" "$(dpkg-deb -f "$deb" Version)" <<'PY' || fail "the installed module does not work"
import subprocess, sys
import numpy as np
import orrelin
root, version = sys.argv[1:]
assert orrelin.__file__.startswith(root), orrelin.__file__
assert orrelin.__version__ == version, orrelin.__version__
sample = root + "/usr/share/orrelin/sample.txt"
result = orrelin.project(orrelin.read_points(sample), width=0.05)
text = subprocess.run([root + "/usr/bin/orrelin-mls", "--quiet", "--width", "0.05", "--columns", "x,y,nx,ny,curvature",
                       sample], capture_output=True, text=True, check=True).stdout
tool = np.array([[float(v) for v in line.split()] for line in text.splitlines() if not line.startswith("#")])
ours = np.column_stack([result.points, result.normals, result.curvature])
assert np.array_equal(ours, tool, equal_nan=True), "the module's numbers differ from the tool's"
print(f"module: {orrelin.__file__[len(root):]} {orrelin.__version__}, {len(tool)} points as orrelin-mls gives them")
PY
fi
echo "package_test: passed"
