#!/usr/bin/env bash
# Installs the Quellix GIMP plug-in (quellix-gimp, with the module and its Qt window library
# beside it) into GIMP 2.10's plug-in folder of this user, or into the folder given.
#
#   scripts/install-gimp-plugin.sh [--build DIR] [--gimp PROGRAM] [PLUG-IN-FOLDER]
#
# The default folder is plug-ins/ of GIMP's profile: $GIMP2_DIRECTORY when set, otherwise
# ~/.config/GIMP/2.10. A profile GIMP has not made yet is made by GIMP itself first, in a
# batch run of PROGRAM (default gimp-console-2.10). The files go into a subfolder quellix-gimp/,
# as GIMP 2.10 wants; GIMP picks the plug-in up at its next start.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
target=""
gimp=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --gimp) gimp="$2"; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "install-gimp-plugin.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) [ -z "$target" ] || { echo "install-gimp-plugin.sh: give one folder" >&2; exit 2; }; target="$1"; shift ;;
  esac
done
for f in quellix-gimp Quellix64.8bf; do
  [ -f "$build/$f" ] || { echo "install-gimp-plugin.sh: $build/$f is missing; build first (cmake --build $build)" >&2; exit 1; }
done
if [ -z "$target" ]; then
  profile="${GIMP2_DIRECTORY:-${XDG_CONFIG_HOME:-$HOME/.config}/GIMP/2.10}"
  # GIMP sets a profile up only where there is no folder yet: an empty one would stay empty,
  # and every later run would fail to save its data there.
  if [ -d "$profile" ] && [ -z "$(ls -A "$profile")" ]; then rmdir "$profile"; fi
  if [ ! -e "$profile" ]; then
    if [ -z "$gimp" ]; then
      for g in gimp-console-2.10 gimp-console gimp-2.10 gimp; do
        if command -v "$g" >/dev/null; then gimp="$g"; break; fi
      done
    fi
    [ -n "$gimp" ] || { echo "install-gimp-plugin.sh: GIMP is not installed, and $profile has no profile yet; install GIMP 2.10 first" >&2; exit 1; }
    echo "install-gimp-plugin.sh: GIMP makes its profile $profile first" >&2
    GIMP2_DIRECTORY="$profile" "$gimp" -i -d -f -b '(gimp-quit 0)' </dev/null >/dev/null
  fi
  target="$profile/plug-ins"
  [ -d "$target" ] || { echo "install-gimp-plugin.sh: the GIMP profile $profile has no plug-ins folder" >&2; exit 1; }
fi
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
