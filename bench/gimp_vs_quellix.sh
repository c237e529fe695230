#!/usr/bin/env bash
# Times one file through GIMP in batch mode (plug-in-quellix) against quellix, side by side:
# GIMP's start and quit alone, GIMP loading and saving alone, GIMP with the filter, quellix.
#   bench/gimp_vs_quellix.sh [BUILD] [IMAGE]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
image="$(realpath "${2:-$here/resources/sample/coffee-halftone.png}")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
profile="$tmp/profile"
for d in brushes dynamics fonts gradients palettes patterns tool-presets mypaint-brushes plug-ins scripts tmp; do
  mkdir -p "$profile/$d"
done
GIMP2_DIRECTORY="$profile" "$here/scripts/install-gimp-plugin.sh" --build "$build" >/dev/null
ext="${image##*.}"
gimp_batch() {  # $1: Scheme run between load and save ("" for none)
  GIMP2_DIRECTORY="$profile" TMPDIR="$tmp" gimp -i -d -f -b "
    (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"$image\" \"$image\")))
           (drw (car (gimp-image-get-active-drawable img))))
      $1
      (gimp-file-save RUN-NONINTERACTIVE img drw \"$tmp/gimp.$ext\" \"$tmp/gimp.$ext\"))" -b '(gimp-quit 0)' \
    >"$tmp/gimp.log" 2>&1
}
seconds() { local t0 t1; t0=$(date +%s.%N); "$@"; t1=$(date +%s.%N); awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'; }
# A first start fills the profile's caches (fonts, plug-in registry); it is not counted.
GIMP2_DIRECTORY="$profile" gimp -i -d -f -b '(gimp-quit 0)' >/dev/null 2>&1
start=$(seconds env GIMP2_DIRECTORY="$profile" gimp -i -d -f -b '(gimp-quit 0)')
io=$(seconds gimp_batch "")
filter=$(seconds gimp_batch "(plug-in-quellix RUN-NONINTERACTIVE img drw 60 6 8)")
quellix=$(seconds env TMPDIR="$tmp" "$build/quellix" -q "$image" "$tmp/quellix.$ext")
same=$(oiiotool --diff "$tmp/gimp.$ext" "$tmp/quellix.$ext" >/dev/null 2>&1 && echo "equal" || echo "DIFFERENT")
echo "image                $(oiiotool --info "$image" | sed 's/^[^:]*: *//')"
echo "gimp start+quit      $start s"
echo "gimp load+save       $io s"
echo "gimp load+filter+save $filter s   (the filter itself: about $(awk -v a="$io" -v b="$filter" 'BEGIN { printf "%.2f", b - a }') s)"
echo "quellix              $quellix s"
echo "results              $same"
