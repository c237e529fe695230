#!/usr/bin/env bash
# Installs what Quellix needs, builds it, and removes the halftone screen from the bundled
# sample with the default parameters.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j"$(nproc)" --target quellix quellix_module
mkdir -p out
./build/quellix resources/sample/coffee-halftone.png out/coffee-descreened.png
echo "Result: $(pwd)/out/coffee-descreened.png (from resources/sample/coffee-halftone.png)"
