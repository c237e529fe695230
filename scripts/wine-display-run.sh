#!/usr/bin/env bash
# Runs a Windows program that shows windows: under a private Xvfb, through wine-run.sh, then
# waits for the prefix's Wine to end, so that nothing of it outlives the display it drew on.
#   scripts/wine-display-run.sh <prefix folder> <program.exe> [arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${QUELLIX_WINE_DISPLAY:-}" != private ]; then
  # A screen larger than the large filter dialog needs.
  exec env QUELLIX_WINE_DISPLAY=private xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi
prefix=$(realpath -m "$1")
shift
# No window manager runs on this display: Wine draws the windows' frames and captions itself.
if [ ! -e "$prefix/.quellix-decorated" ]; then
  "$here/wine-run.sh" "$prefix" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 &&
    touch "$prefix/.quellix-decorated"
fi
status=0
"$here/wine-run.sh" "$prefix" "$@" || status=$?
WINEPREFIX=$prefix wineserver -w || true
exit $status
