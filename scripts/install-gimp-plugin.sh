#!/usr/bin/env bash
# Installs the Quellix GIMP plug-in (quellix-gimp, with the module and its Qt window library
# beside it) into GIMP 2.10's plug-in folder of this user, or into the folder given.
#
#   scripts/install-gimp-plugin.sh [--build DIR] [PLUG-IN-FOLDER]
#
# The default folder is $GIMP2_DIRECTORY/plug-ins when GIMP2_DIRECTORY is set, otherwise
# ~/.config/GIMP/2.10/plug-ins. The files go into a subfolder quellix-gimp/ of it, as GIMP
# 2.10 wants; GIMP picks the plug-in up at its next start.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
target=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "install-gimp-plugin.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) [ -z "$target" ] || { echo "install-gimp-plugin.sh: give one folder" >&2; exit 2; }; target="$1"; shift ;;
  esac
done
if [ -z "$target" ]; then
  if [ -n "${GIMP2_DIRECTORY:-}" ]; then target="$GIMP2_DIRECTORY/plug-ins"
  else target="${XDG_CONFIG_HOME:-$HOME/.config}/GIMP/2.10/plug-ins"; fi
fi
for f in quellix-gimp Quellix64.8bf; do
  [ -f "$build/$f" ] || { echo "install-gimp-plugin.sh: $build/$f is missing; build first (cmake --build $build)" >&2; exit 1; }
done
files=("$build/quellix-gimp" "$build/Quellix64.8bf")
if [ -f "$build/libquellix_qt_window.so" ]; then
  files+=("$build/libquellix_qt_window.so")
else
  echo "install-gimp-plugin.sh: note: $build/libquellix_qt_window.so is missing; the filter dialog will not open" >&2
fi
dest="$target/quellix-gimp"
mkdir -p "$dest"
for f in "${files[@]}"; do
  # Each file goes in whole or not at all: a copy beside it, then a rename over the old one.
  tmp="$(mktemp "$dest/.$(basename "$f").XXXXXX")"
  trap 'rm -f "$tmp"' EXIT
  cp "$f" "$tmp"
  chmod 755 "$tmp"
  sync "$tmp" 2>/dev/null || true
  mv -f "$tmp" "$dest/$(basename "$f")"
  trap - EXIT
done
echo "installed quellix-gimp into $dest"
