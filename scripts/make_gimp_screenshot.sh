#!/usr/bin/env bash
# Makes docs/gimp-dialog.png: GIMP, under a private Xvfb, with the bundled sample open and the
# Quellix dialog opened from Filters > Enhance through the plug-in. Needs a build (build/ or
# the folder given) and the packages of `scripts/install-deps.sh --docs` (ImageMagick's import).
#   scripts/make_gimp_screenshot.sh [BUILD] [OUT.png]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
out="$(realpath -m "${2:-$here/docs/gimp-dialog.png}")"
image="$here/resources/sample/coffee-halftone.png"
command -v import >/dev/null || { echo "make_gimp_screenshot.sh: ImageMagick's import is needed (scripts/install-deps.sh --docs)" >&2; exit 1; }
tmp="$(mktemp -d)"
xvfb_pid=""
gimp_pid=""
cleanup() {
  [ -z "$gimp_pid" ] || kill "$gimp_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
profile="$tmp/profile"
for d in brushes dynamics fonts gradients palettes patterns tool-presets mypaint-brushes plug-ins scripts tmp; do
  mkdir -p "$profile/$d"
done
# One window, no tips: the picture shows GIMP and the dialog only.
printf '(single-window-mode yes)\n(show-tips no)\n(show-welcome-dialog no)\n' > "$profile/gimprc"
GIMP2_DIRECTORY="$profile" "$here/scripts/install-gimp-plugin.sh" --build "$build" >/dev/null

exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&3
read -r number <&3
display=":$number"
mkdir -m 700 "$tmp/runtime"
DISPLAY="$display" XDG_RUNTIME_DIR="$tmp/runtime" GIMP2_DIRECTORY="$profile" TMPDIR="$tmp" \
  gimp -d -f --no-splash -b "
    (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"$image\" \"$image\")))
           (drw (car (gimp-image-get-active-drawable img))))
      (gimp-display-new img)
      (gimp-displays-flush)
      (plug-in-quellix RUN-INTERACTIVE img drw 60 6 8))" -b '(gimp-quit 1)' >"$tmp/gimp.log" 2>&1 &
gimp_pid=$!
window=""
for _ in $(seq 1 300); do
  window="$(DISPLAY="$display" xdotool search --onlyvisible --name '^Tessaline' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "make_gimp_screenshot.sh: the dialog did not appear" >&2; cat "$tmp/gimp.log" >&2; exit 1; }
sleep 5  # the preview and spectrum are drawn after the window shows
mkdir -p "$(dirname "$out")"
# The empty screen round GIMP's window goes.
DISPLAY="$display" import -window root -trim +repage "$tmp/shot.png"
mv "$tmp/shot.png" "$out"
# Cancel: the image stays as it was, and GIMP quits.
DISPLAY="$display" xdotool windowfocus --sync "$window" key Escape || true
wait "$gimp_pid" || true
gimp_pid=""
echo "wrote $out"
