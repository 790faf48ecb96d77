#!/usr/bin/env bash
# A bounded fuzzing run: about 60 seconds of bbwjob_fuzz from a copy of the seed corpus
# (fuzz/corpus). Any crash, sanitizer report, contract violation, timeout or memory blow-up fails
# the check; the input that caused it is kept in $BUILD_DIR/fuzz-failures/.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
seconds="${BBW_FUZZ_SECONDS:-60}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" --preset fuzz -B "$build" >/dev/null
fi
cmake --build "$build" --target bbwjob_fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"
cp "$root"/fuzz/corpus/* "$work/corpus/"

status=0
"$build/bin/bbwjob_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1 ||
  status=$?
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
  tail -n 60 "$work/log"
  mkdir -p "$build/fuzz-failures"
  cp "$work"/artifacts/* "$build/fuzz-failures/" 2>/dev/null || true
  echo "fuzz: FAILED (exit $status); inputs kept in $build/fuzz-failures/" >&2
  exit 1
fi
# The figures: executions, coverage (edges, features) and the corpus reached.
grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)" "$work/log" | tail -n 2
grep -E "stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$work/log"
echo "fuzz: corpus grew from $(ls "$root/fuzz/corpus" | wc -l) to" \
  "$(ls "$work/corpus" | wc -l) files"
