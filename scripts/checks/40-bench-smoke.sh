#!/usr/bin/env bash
# A smoke run of the benchmarks (not a measurement): every benchmark once on the 100-vertex mesh,
# and the sprite mesher once on the 256-pixel sprite, so that a benchmark that aborts or fails
# shows here. Takes a few seconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
[ -f "$build/build.ninja" ] || cmake -S "$root" --preset default -B "$build" >/dev/null
cmake --build "$build" --target bbwjob_bench bbwsprite_bench
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
"$build/bin/bbwjob_bench" --benchmark_filter='/100(/|$)' --benchmark_min_time=0.01 >"$log" 2>&1 || {
  cat "$log"
  exit 1
}
# A benchmark that skips with an error still exits 0: its line carries ERROR OCCURRED.
if grep -q "ERROR OCCURRED" "$log"; then
  cat "$log"
  exit 1
fi
count="$(grep -c '^BM_' "$log" || true)"
[ "$count" -ge 8 ] || { cat "$log"; echo "expected at least 8 benchmarks, ran $count"; exit 1; }
echo "bench smoke: $count benchmarks ran"
"$build/bin/bbwsprite_bench" --benchmark_filter='/256$' --benchmark_min_time=0.01 >"$log" 2>&1 || {
  cat "$log"
  exit 1
}
if grep -q "ERROR OCCURRED" "$log" || ! grep -q '^BM_MeshSprite/256' "$log"; then
  cat "$log"
  exit 1
fi
echo "bench smoke: the sprite mesher ran"
