#!/usr/bin/env bash
# The whole test suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer in
# its own folder beside the main build. The tests load an instrumented copy of the module there;
# the image test still reads the real module file.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}-asan"
cmake -S "$root" --preset sanitize -B "$build" >/dev/null
cmake --build "$build"
# The preset's sanitizer options make any report end the test process with an error; leaks count
# as failures too.
ctest --preset sanitize --test-dir "$build" -j "$(nproc)"
