#!/usr/bin/env bash
# The concurrency test under ThreadSanitizer: builds only the test binary (and the module file it
# loads, which needs no instrumentation: runs share nothing in it but the slot table, which they
# only read) in its own folder beside the main build, and runs only that test.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}-tsan"
cmake -S "$root" --preset tsan -B "$build" >/dev/null
cmake --build "$build" --target bbwjob_tests
# The preset runs the Concurrency tests alone, with options that make a race report end the test
# with an error, and fails when no test matches.
ctest --preset tsan --test-dir "$build"
