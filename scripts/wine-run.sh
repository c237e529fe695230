#!/usr/bin/env bash
# Runs a Windows program under Wine, in the prefix given first (made on first use):
#   scripts/wine-run.sh <prefix folder> <program.exe> [arguments...]
# The build's CTest runs every Windows test program through it. The prefix is made once, by
# whichever run comes first, under a lock that the others wait on.
set -euo pipefail
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
mkdir -p "$(dirname "$prefix")"
{
  flock 9
  if [ ! -e "$prefix/.quellix-ready" ]; then
    rm -rf "$prefix"
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
    [ -d "$prefix/drive_c" ] || { echo "wine-run.sh: wineboot made no prefix at $prefix" >&2; exit 1; }
    touch "$prefix/.quellix-ready"
  fi
} 9>"$prefix.lock"
exec wine "$@"
