#!/usr/bin/env bash
# The Windows build under Wine: the mingw-w64 test executable against build/win64/bbwjob.dll, then
# the differential check, which runs one fixed job list through the Linux module and through the
# DLL and requires byte-identical dumps. Wine gets a prefix of its own in the build folder; the
# first start creates it (a few seconds).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
[ -f "$build/build.ninja" ] || cmake -S "$root" --preset default -B "$build" >/dev/null
cmake --build "$build" --target bbwjob bbwjob_win64 bbwjob_mingw bbwjob_differential
build="$(cd "$build" && pwd)"
win="$build/win64"

export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
# Ends this prefix's Wine server (and with it anything left running in the prefix) on the way out.
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >/dev/null 2>&1
fi

cd "$win"
"$wine" ./bbwjob_windows_tests.exe --gtest_brief=1

linuxDump="$win/differential-linux.txt"
windowsDump="$win/differential-windows.txt"
rm -f "$linuxDump" "$windowsDump"
echo "Linux:   $("$build/bin/bbwjob_differential" "$build/lib/libbbwjob.so" "$linuxDump")"
echo "Windows: $("$wine" ./bbwjob_differential.exe "Z:$win/bbwjob.dll" "Z:$windowsDump" | tr -d '\r')"
if ! cmp -s "$linuxDump" "$windowsDump"; then
  echo "differential: the Linux module and the DLL differ; first differences:" >&2
  diff "$linuxDump" "$windowsDump" | head -n 40 >&2 || true
  exit 1
fi
echo "differential: $(wc -c <"$linuxDump") bytes identical"
