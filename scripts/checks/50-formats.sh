#!/usr/bin/env bash
# The formats in their real clients: the Khronos glTF validator on the .gltf and .glb files that
# bbwjob export writes, and the Godot 3 engine (headless) loading the Godot 3 scene and checking
# its bones and weights against the skin result file. The sprite is the format tests' strip, with
# the weights of a real job. Takes a few seconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bbwjob_tool bbwjob_strip_fixture
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
here="$root/scripts/checks/formats"

"$build/bin/bbwjob_strip_fixture" "$work"
for out in strip.gltf strip.glb; do
  "$build/bin/bbwjob" export "$work/strip.json" --format gltf --out "$work/$out" >/dev/null
done
NODE_PATH="$(npm root -g)" node "$here/validate-gltf.js" "$work/strip.gltf" "$work/strip.glb"

# A Godot project around the scene: the editor imports the PNG once, then the check runs.
project="$work/project"
mkdir -p "$project"
cp "$work/strip.png" "$project/strip.png"
cp "$work/strip.json" "$project/expected.json"
cp "$here/check-godot3.gd" "$project/check.gd"
printf 'config_version=4\n\n[application]\n\nconfig/name="bbwjob check"\n' >"$project/project.godot"
# --prune 0 keeps every weight of the records, so the engine's must equal the file's.
"$build/bin/bbwjob" export "$work/strip.json" --format godot3 --prune 0 --out "$project/scene.tscn" >/dev/null
export LANG=en_US.UTF-8
timeout 120 godot3-server --path "$project" --editor --quit >"$work/import.log" 2>&1 || {
  cat "$work/import.log"
  echo "godot3: the editor could not import the project"
  exit 1
}
status=0
timeout 120 godot3-server --path "$project" --script res://check.gd >"$work/check.log" 2>&1 || status=$?
# The engine reports loading problems as ERROR lines and carries on; any of them fails the check.
if [ "$status" -ne 0 ] || grep -q "ERROR" "$work/check.log"; then
  cat "$work/check.log"
  echo "godot3: the scene did not load with the expected bones and weights (status $status)"
  exit 1
fi
grep -vE "^(Godot Engine|\s*$)" "$work/check.log"
