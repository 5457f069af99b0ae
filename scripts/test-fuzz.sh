#!/usr/bin/env bash
# The libFuzzer targets of fuzz/ (clang 14 with AddressSanitizer and
# UndefinedBehaviorSanitizer; needs what scripts/setup.sh installs). Each target
# runs once over its regression inputs (fuzz/regressions/<name>/, if any), then
# is fuzzed for FUZZ_SECONDS (default 30) from a copy of its seed corpus
# (fuzz/corpus/<name>/), so nothing is written into the repository; JOBS targets
# at a time. A crash, leak, sanitizer report, failed check or time-out fails the
# script; the run's log and the input that did it stay in build-fuzz/runs/<name>/.
source "$(dirname "$0")/lib.sh"
need_apt clang libclang-rt-14-dev
cd "$ROOT"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
TARGETS=(settings_form segments language settings_json target_url events json_compact)

cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$JOBS" --target fuzz_targets

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
RUNS="$ROOT/build-fuzz/runs"
rm -rf "$RUNS"

# One target: regressions, then the timed run. Writes only under $RUNS/<name>;
# fails when anything went wrong.
fuzz_one() {
  local name="$1" bin="$ROOT/build-fuzz/fuzz/$1_fuzz" work="$RUNS/$1"
  mkdir -p "$work/corpus"
  cp -R "fuzz/corpus/$name/." "$work/corpus/"
  local options=(-rss_limit_mb=2048 -timeout=10 "-artifact_prefix=$work/")
  if [ -d "fuzz/regressions/$name" ]; then
    # Files, not a folder: each is run once and nothing is written.
    if ! "$bin" "${options[@]}" "fuzz/regressions/$name"/* >"$work/regressions.log" 2>&1; then
      echo "fuzz $name: a regression input fails (build-fuzz/runs/$name/regressions.log):"
      grep -v '^INFO:' "$work/regressions.log" | tail -n 60
      return 1
    fi
  fi
  if ! "$bin" "${options[@]}" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$work/corpus" >"$work/fuzz.log" 2>&1; then
    echo "fuzz $name: FAILED (build-fuzz/runs/$name/fuzz.log):"
    grep -v -e '^#[0-9]' -e '^INFO:' "$work/fuzz.log" | tail -n 60
    return 1
  fi
  local runs speed regressions=0
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log")"
  speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/fuzz.log")"
  [ -d "fuzz/regressions/$name" ] && regressions="$(find "fuzz/regressions/$name" -type f | wc -l)"
  echo "fuzz $name: ok; $regressions regression inputs; $runs runs in ${FUZZ_SECONDS}s ($speed/s);" \
    "corpus $(find "fuzz/corpus/$name" -type f | wc -l) -> $(find "$work/corpus" -type f | wc -l) inputs"
}

# JOBS targets at a time.
pids=()
failed=()
waited=0
for name in "${TARGETS[@]}"; do
  fuzz_one "$name" &
  pids+=($!)
  if [ $((${#pids[@]} - waited)) -ge "$JOBS" ]; then
    wait "${pids[$waited]}" || failed+=("${TARGETS[$waited]}")
    waited=$((waited + 1))
  fi
done
while [ "$waited" -lt "${#pids[@]}" ]; do
  wait "${pids[$waited]}" || failed+=("${TARGETS[$waited]}")
  waited=$((waited + 1))
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#TARGETS[@]} targets passed"
