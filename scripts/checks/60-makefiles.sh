#!/usr/bin/env bash
# The Unix Makefiles generator, in a Debug configuration, for the targets whose build steps are
# the project's own commands rather than CMake's compile and link rules: the Windows DLLs, the
# nested mingw-w64 build, the manual page and the change log (the other targets are the same
# CMake rules under either generator). Their outputs must equal the main (Ninja) build's byte for
# byte: the DLLs are linked reproducibly (/Brepro), the pages compressed without names or times.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
main="${BUILD_DIR:-$root/build}"
build="$main-make"
[ -f "$main/build.ninja" ] || cmake -S "$root" --preset default -B "$main" >/dev/null
targets=(bbwjob_win64 bbwjob_mingw bbwjob_manpage bbwjob_changelog)
cmake --build "$main" --target "${targets[@]}" >/dev/null
cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)" >"$build/targets.log" 2>&1 || {
  tail -n 40 "$build/targets.log"
  echo "makefiles: the build failed; its output is in $build/targets.log" >&2
  exit 1
}
for file in win64/bbwjob.dll win64/bbwjob_deepframe.dll win64/bbwjob_windows_tests.exe \
  docs/bbwjob.1.gz packaging/changelog.gz; do
  [ -f "$build/$file" ] || { echo "makefiles: no $file" >&2; exit 1; }
done
for file in win64/bbwjob.dll win64/bbwjob_deepframe.dll docs/bbwjob.1.gz packaging/changelog.gz; do
  cmp -s "$main/$file" "$build/$file" || {
    echo "makefiles: $file differs from the Ninja build's" >&2
    exit 1
  }
done
echo "makefiles: ${targets[*]} built; the DLLs and pages equal the Ninja build's"
