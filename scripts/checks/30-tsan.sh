#!/usr/bin/env bash
# The concurrency test under ThreadSanitizer: builds only the test binary (and the module file it
# loads, which needs no instrumentation: runs share nothing in it but the slot table, which they
# only read) in its own folder beside the main build, and runs only that test.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBBW_TSAN=ON >/dev/null
cmake --build "$build" --target bbwjob_tests
# A race report ends the process with an error; a filter that matches nothing must not pass.
output="$(TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  "$build/bin/bbwjob_tests" --gtest_filter='Concurrency.*' --gtest_brief=1 2>&1)" || {
  echo "$output"
  exit 1
}
echo "$output"
grep -q "PASSED  \] [1-9]" <<<"$output"
