#!/usr/bin/env bash
# The C++ unit and integration tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, then under ThreadSanitizer.
source "$(dirname "$0")/lib.sh"
cd "$ROOT"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" TSAN_OPTIONS="halt_on_error=1"
for preset in asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build "build-$preset" -j"$JOBS" --target unit_tests integration_tests
  ctest --preset "$preset"
done
