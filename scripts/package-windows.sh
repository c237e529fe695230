#!/usr/bin/env bash
# Builds the Windows module (scripts/build-windows.sh) and packs build-win64/Quellix-<version>-win64.zip:
# Quellix64.8bf, the manual in HTML, a README for Windows users and the licence.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build-windows.sh "$@"
(cd build-win64 && cpack -G ZIP --config CPackConfig.cmake >/dev/null)
zip=$(ls -t build-win64/Quellix-*-win64.zip | head -1)
echo "$zip"
