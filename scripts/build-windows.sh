#!/usr/bin/env bash
# Builds the Windows module, build-win64/Quellix64.8bf, and its test programs with mingw-w64
# (a cross build: cmake/toolchain-mingw64.cmake). The build's own generators are built for
# this machine first, inside build-win64/host-tools. Then:
#   ctest --test-dir build-win64    runs the tests, the Windows programs under Wine
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUELLIX_JOBS:-$(nproc)}
cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build-win64 -j"$jobs"
