#!/usr/bin/env bash
# Builds the Python package from a copy of bindings/python outside the checkout, offline:
#   quellix-X.Y.Z.tar.gz                       the sdist; it uses an installed module
#   quellix-X.Y.Z-py3-none-linux_x86_64.whl    the wheel, with the build's module inside
#                                              (quellix/_lib/Quellix64.8bf, stripped)
# Usage: scripts/build-wheel.sh [BUILD_DIR [OUT_DIR]]   (default build, and BUILD_DIR/dist)
# Then: python3 -m pip install OUT_DIR/quellix-*.whl
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$build/dist}
python=${PYTHON:-/usr/bin/python3}

module=$build/Quellix64.8bf
header=$build/include/quellix/version.h
for f in "$module" "$header"; do
  [ -f "$f" ] || { echo "build-wheel: $f is missing; build first (cmake --build $build)" >&2; exit 1; }
done
version=$(sed -n 's/^#define QUELLIX_VERSION "\(.*\)"$/\1/p' "$header")
[ -n "$version" ] || { echo "build-wheel: no QUELLIX_VERSION in $header" >&2; exit 1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/quellix-wheel.XXXXXX")
trap 'rm -rf "$stage"' EXIT
pkg=$stage/quellix-$version
mkdir -p "$pkg/quellix" "$out"
cp "$root/bindings/python/setup.py" "$root/bindings/python/pyproject.toml" \
   "$root/bindings/python/README.md" "$root/LICENSE" "$pkg/"
cp "$root"/bindings/python/quellix/*.py "$root/bindings/python/quellix/py.typed" "$pkg/quellix/"
cat > "$pkg/quellix/_version.py" <<PY
# Made by scripts/build-wheel.sh from the project version.
__version__ = "$version"
# Found by the lookup instead: quellix/_lib/ in the wheel, else the installed places.
MODULE_PATH = None
PY

# The archives' file times: the last commit's, so the same sources give the same wheel.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)
fi
export SOURCE_DATE_EPOCH
# --no-isolation: the build tools are Debian's own, and nothing is fetched.
"$python" -m build --no-isolation --sdist --outdir "$out" "$pkg" >"$stage/sdist.log" 2>&1 ||
  { cat "$stage/sdist.log" >&2; exit 1; }
mkdir "$pkg/quellix/_lib"
strip --strip-debug -o "$pkg/quellix/_lib/Quellix64.8bf" "$module"
"$python" -m build --no-isolation --wheel --outdir "$out" "$pkg" >"$stage/wheel.log" 2>&1 ||
  { cat "$stage/wheel.log" >&2; exit 1; }
echo "$out/quellix-$version.tar.gz"
echo "$out/quellix-$version-py3-none-linux_$(uname -m).whl"
