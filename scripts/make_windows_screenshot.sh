#!/usr/bin/env bash
# Makes docs/windows-dialog.png: the Windows module's filter dialog under Wine, on a private
# Xvfb, opened on the bundled sample through the direct call by the Windows dialog test, after
# it moved two sliders and chose a highlight colour. Needs the Windows build
# (scripts/build-windows.sh, or the folder given) and ImageMagick (scripts/install-deps.sh --docs).
#   scripts/make_windows_screenshot.sh [BUILD-WIN64] [OUT.png]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build-win64}" && pwd)"
out="$(realpath -m "${2:-$here/docs/windows-dialog.png}")"
program="$build/tests/window/win32/module_dialog_test.exe"
module="$build/Quellix64.8bf"
for f in "$program" "$module"; do
  [ -f "$f" ] || { echo "make_windows_screenshot.sh: $f is missing: build with scripts/build-windows.sh" >&2; exit 1; }
done
command -v convert >/dev/null || { echo "make_windows_screenshot.sh: ImageMagick is needed (scripts/install-deps.sh --docs)" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
convert "$here/resources/sample/coffee-halftone.png" -depth 8 "ppm:$tmp/sample.ppm"
"$here/scripts/wine-display-run.sh" "$build/wine-display" "$program" "$module" \
  --image "$tmp/sample.ppm" --screenshot "$tmp/dialog.bmp"
mkdir -p "$(dirname "$out")"
convert "$tmp/dialog.bmp" -strip "$tmp/dialog.png"
mv "$tmp/dialog.png" "$out"
echo "wrote $out"
