#!/usr/bin/env bash
# Builds the benchmarks (Release with debug info) and runs them; ends with the
# "ratio <name> <ours / FFTW>" lines. FFTW's wisdom is kept in build/ between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DQUELLIX_BENCH=ON
cmake --build build -j"$(nproc)" --target quellix_bench
./build/bench/quellix_bench "$@"
