#!/usr/bin/env bash
# A bounded fuzzing run of about 60 seconds in all: three quarters for bbwjob_fuzz (the module
# with the reference host) from a copy of fuzz/corpus, one quarter for bbwjob_job_file_fuzz (the
# tool's job-file reader) from a copy of fuzz/job-corpus. Any crash, sanitizer report, contract
# violation, timeout or memory blow-up fails the check; the input that caused it is kept in
# $BUILD_DIR/fuzz-failures/.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
seconds="${BBW_FUZZ_SECONDS:-60}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" --preset fuzz -B "$build" >/dev/null
fi
cmake --build "$build" --target bbwjob_fuzz bbwjob_job_file_fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# fuzz TARGET SEED-FOLDER SECONDS
fuzz() {
  local target="$1" seeds="$2" time="$3"
  mkdir "$work/$target" "$work/$target/corpus" "$work/$target/artifacts"
  cp "$seeds"/* "$work/$target/corpus/"
  local status=0
  "$build/bin/$target" -max_total_time="$time" -timeout=20 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" \
    >"$work/$target/log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/$target/artifacts")" ]; then
    tail -n 60 "$work/$target/log"
    mkdir -p "$build/fuzz-failures"
    cp "$work/$target"/artifacts/* "$build/fuzz-failures/" 2>/dev/null || true
    echo "fuzz: $target FAILED (exit $status); inputs kept in $build/fuzz-failures/" >&2
    exit 1
  fi
  # The figures: executions, coverage (edges, features) and the corpus reached.
  echo "fuzz: $target"
  grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)" "$work/$target/log" | tail -n 2
  grep -E "stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$work/$target/log"
  echo "fuzz: corpus grew from $(ls "$seeds" | wc -l) to $(ls "$work/$target/corpus" | wc -l) files"
}

module_seconds=$((seconds * 3 / 4))
fuzz bbwjob_fuzz "$root/fuzz/corpus" "$module_seconds"
fuzz bbwjob_job_file_fuzz "$root/fuzz/job-corpus" "$((seconds - module_seconds))"
