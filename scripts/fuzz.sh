#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz/ and runs
# each for a given time.  Any crash, sanitizer report, leak, timeout or
# out-of-memory input fails the run; the input is kept under
# build-fuzz/artifacts/<target>/.
#
#   scripts/fuzz.sh [SECONDS] [JOBS] [TARGET...]
#
#   SECONDS  per target (default 60): a smoke run; hours for a campaign
#   JOBS     parallel fuzzing processes per target (default 1)
#   TARGET   fuzz_analysis fuzz_stages fuzz_refine fuzz_pipeline fuzz_c_api
#            fuzz_image_read (default: all)
#
# The working corpora grow in build-fuzz/corpus/<target>/, seeded from
# fuzz/seeds/; the executions of each run are summed from the final stats.
# For long campaigns of fuzz_image_read, leak detection per input costs half
# the time: run with ASAN_OPTIONS=...:detect_leaks=0 and replay the corpus
# with it on afterwards (fuzz/findings/README.md has the commands).
# RA_FUZZ_SEED=N fixes libFuzzer's random seed (one job: the same run each
# time). RA_FUZZ_MAXDIM=N builds the library targets for images of at most N
# pixels a side (default 300) in build-fuzz-N/: faster executions for long
# campaigns.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_analysis fuzz_stages fuzz_refine fuzz_pipeline fuzz_c_api fuzz_image_read)

maxdim=${RA_FUZZ_MAXDIM:-300}
build=build-fuzz
[ "$maxdim" = 300 ] || build=build-fuzz-$maxdim
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DRA_FUZZ=ON -DRA_FUZZ_MAXDIM="$maxdim" -DRA_BUILD_TESTS=OFF -DRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${RA_JOBS:-4}" --target "${targets[@]}" >/dev/null

# Small inputs keep executions fast: the library targets' images are at
# most 300 x 300 pixels whatever the length.
max_len() {
  case $1 in
    fuzz_image_read) echo 4096 ;;
    *) echo 1024 ;;
  esac
}
seeds() {
  case $1 in
    fuzz_analysis) echo fuzz/seeds/analysis ;;
    fuzz_stages) echo fuzz/seeds/stages ;;
    fuzz_image_read) echo fuzz/seeds/image_read ;;
    fuzz_*) echo "fuzz/seeds/${1#fuzz_}" ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0
for t in "${targets[@]}"; do
  root=$PWD/$build
  corpus=$root/corpus/$t artifacts=$root/artifacts/$t/ logs=$root/logs/$t
  mkdir -p "$corpus" "$artifacts" "$logs"
  rm -f "$logs"/*.log
  args=(-max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=30 -rss_limit_mb=2560
        -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" "$PWD/$(seeds "$t")")
  # A fixed seed makes a run repeatable (CI's smoke passes one).
  [ -z "${RA_FUZZ_SEED:-}" ] || args=(-seed="$RA_FUZZ_SEED" "${args[@]}")
  # Slow inputs (slow-unit-*) are reported but are no finding; one beyond
  # -timeout is (timeout-*).
  findings() { find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l; }
  before=$(findings)
  echo "== $t: ${seconds} s x $jobs"
  if [ "$jobs" -gt 1 ]; then
    (cd "$logs" && "$root/fuzz/$t" -jobs="$jobs" -workers="$jobs" "${args[@]}" >/dev/null 2>&1) || status=1
  else
    "$root/fuzz/$t" "${args[@]}" >"$logs/fuzz-0.log" 2>&1 || status=1
  fi
  after=$(findings)
  runs=$(cat "$logs"/*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
  echo "   $runs executions, corpus $(find "$corpus" -type f | wc -l) inputs, $((after - before)) new findings"
  if [ "$after" -gt "$before" ] || grep -lqE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|FUZZ_CHECK" "$logs"/*.log; then
    status=1
    grep -hE -A12 "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|FUZZ_CHECK" "$logs"/*.log | head -40 >&2 || true
  fi
done
exit $status
