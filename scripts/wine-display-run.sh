#!/usr/bin/env bash
# Runs a Windows program that shows windows: under a private Xvfb, through wine-run.sh, then
# waits for the prefix's Wine to end, so that nothing of it outlives the display it drew on.
#   scripts/wine-display-run.sh <prefix folder> <program.exe> [arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(realpath -m "$1")
# A screen larger than the large filter dialog needs.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  bash -c '"$0" "$@"; status=$?; WINEPREFIX="$1" wineserver -w || true; exit $status' \
  "$here/wine-run.sh" "$prefix" "${@:2}"
