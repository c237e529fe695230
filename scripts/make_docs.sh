#!/usr/bin/env bash
# Redraws the pictures of the manual from the bundled sample: the tuning sheets
# (docs/tuning-*.png, made by quellix --tuning-sheet) and the worked example's figures
# (docs/figures/, made by scripts/make_docs_figures.py with matplotlib through the Python
# binding). Rerun after a change to the filter; the manual itself is built with the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target quellix quellix_module
sample=resources/sample/coffee-halftone.png
# A private preferences folder: the sheets use the default highlight colour, not the last one
# chosen in a dialog on this machine.
export TMPDIR="$(mktemp -d)"
trap 'rm -rf "$TMPDIR"' EXIT
./build/quellix --tuning-sheet docs/tuning-sheet.png --vary acceptance=40,60,80 "$sample"
./build/quellix --tuning-sheet docs/tuning-notch-radius.png --vary notch-radius=2,6,12 "$sample"
./build/quellix --tuning-sheet docs/tuning-protection.png --vary protection=2,8,32 "$sample"
./build/quellix -q --tuning-sheet docs/tuning-sheet-auto.png --vary acceptance=60,75,90 --auto "$sample"
QUELLIX_MODULE=build/Quellix64.8bf /usr/bin/python3 scripts/make_docs_figures.py "$sample" docs/figures
