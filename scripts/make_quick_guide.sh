#!/usr/bin/env bash
# Redraws the Quick Guide picture from the bundled sample: docs/quick-guide.png, which the build
# packs into what the module embeds.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target make_quick_guide
./build/app/make_quick_guide/make_quick_guide resources/sample/coffee-halftone.png docs/quick-guide.png
cmake --build build
