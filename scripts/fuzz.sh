#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined-behaviour sanitizers) in build-fuzz
# and runs each for a bounded time from seeds made here, two at a time. Fails when a target
# finds a fault, naming the input that shows it.
#   QUELLIX_FUZZ_SECONDS  time per target (50; the --play reader, small and fast, gets two fifths
#                         of it: five targets two at a time then take about two minutes)
#   QUELLIX_FUZZ_PARALLEL targets run side by side (2)
#   QUELLIX_FUZZ_SEED     the fuzzer's random seed (1, so that a run is repeated as closely as its
#                         time allows; 0 for a new one each run)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
seconds=${QUELLIX_FUZZ_SECONDS:-50}
parallel=${QUELLIX_FUZZ_PARALLEL:-2}
seed=${QUELLIX_FUZZ_SEED:-1}
build=build-fuzz
targets=(fuzz_document fuzz_param_text fuzz_preferences fuzz_frames fuzz_play)
# Inputs a little longer than anything a target reads whole: the parameter block is 4096
# bytes, a preferences file 4096 + 48 x 1024, two 64 x 64 frames of 6 bytes plus a header; a
# recording is some 150 bytes.
declare -A max_len=([fuzz_document]=8192 [fuzz_param_text]=4200 [fuzz_preferences]=53312
                    [fuzz_frames]=49160 [fuzz_play]=4096)
declare -A time_of=([fuzz_document]=$seconds [fuzz_param_text]=$seconds [fuzz_preferences]=$seconds
                    [fuzz_frames]=$seconds [fuzz_play]=$((seconds * 2 / 5)))

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUELLIX_FUZZ=ON -DQUELLIX_TESTS=OFF -DQUELLIX_BENCH=OFF
cmake --build "$build" -j"$(nproc)" --target quellix_fuzz_targets

# A fresh run folder each time: the same seeds, a corpus that stays small. What a target
# found is kept apart, so that the next run does not erase it.
run="$PWD/$build/fuzz-run"
crashes="$PWD/$build/fuzz-crashes"
rm -rf "$run"
mkdir -p "$run"
/usr/bin/python3 tests/fuzz/make_seeds.py "$run/seeds" --oiiotool "$(command -v oiiotool)"

export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0"

fuzz_one() {
  local t=$1
  mkdir -p "$run/corpus/$t" "$run/tmp/$t" "$crashes"
  local rc=0
  # New inputs go to the corpus folder (the first one); the seeds are only read.
  TMPDIR="$run/tmp/$t" "$build/fuzz/$t" -max_total_time="${time_of[$t]}" -seed="$seed" -rss_limit_mb=2048 -timeout=10 \
    -max_len="${max_len[$t]}" -artifact_prefix="$crashes/$t-" \
    "$run/corpus/$t" "$run/seeds/$t" >"$run/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$run/$t.rc"
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  fuzz_one "$t" &
done
wait

failed=0
for t in "${targets[@]}"; do
  rc=$(cat "$run/$t.rc")
  runs=$(grep -o '^Done [0-9]* runs in [0-9]* second' "$run/$t.log" | tail -1 || true)
  if [ "$rc" = 0 ]; then
    echo "$t: clean (${runs:-no summary})"
    continue
  fi
  failed=1
  echo "$t: FAILED with status $rc; log: $run/$t.log"
  grep -E '^(==[0-9]+==ERROR|SUMMARY|check failed)' "$run/$t.log" | head -5 || true
  # The input libFuzzer kept for this failure (crash, leak, timeout or out of memory).
  sed -n 's/.*Test unit written to //p' "$run/$t.log" | while read -r f; do
    echo "  reproducer: $f"
    echo "  rerun: LSAN_OPTIONS=suppressions=tests/fuzz/lsan.supp $build/fuzz/$t $f"
  done
done
rm -rf "$run/tmp"
exit "$failed"
