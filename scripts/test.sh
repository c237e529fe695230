#!/usr/bin/env bash
# Builds Quellix twice (normal, and with address + undefined-behaviour sanitizers) and
# runs the whole test suite in both, then the Windows module and its tests under Wine.
# Installs the Debian packages it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DQUELLIX_BENCH=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$(( jobs > 4 ? 4 : jobs ))"

cmake -S . -B build-asan -G Ninja -DQUELLIX_SANITIZE=ON -DQUELLIX_BENCH=OFF
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
if ! ctest --test-dir build-asan --output-on-failure -j"$(( jobs > 4 ? 4 : jobs ))" 2>&1 | tee build-asan/ctest.log; then
  # LeakSanitizer's own thread tracer now and then crashes at a program's exit ("Tracer caught
  # signal 11 ... LeakSanitizer has encountered a fatal error"), a fault of the sanitizer runtime
  # rather than of the program. Only then do the failed tests run once more, and must pass.
  grep -q "LeakSanitizer has encountered a fatal error" build-asan/ctest.log || exit 1
  echo "LeakSanitizer's tracer crashed; the failed tests run once more:"
  ctest --test-dir build-asan --output-on-failure --rerun-failed
fi
unset ASAN_OPTIONS UBSAN_OPTIONS

# Then every fuzz target for a bounded time (about two minutes on two cores).
./scripts/fuzz.sh

# Then the Windows module, cross-built, and its tests: the programs under Wine, each with a
# timeout, in the tree's own prefix, whose server is stopped however the tests end.
./scripts/build-windows.sh
trap 'WINEPREFIX="$PWD/build-win64/wine" wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --test-dir build-win64 --output-on-failure --timeout 300 -j"$(( jobs > 4 ? 4 : jobs ))"
echo "All tests passed (normal and sanitizer builds, fuzz targets clean, Windows module under Wine)."
