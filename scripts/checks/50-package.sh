#!/usr/bin/env bash
# The Debian package: cpack -G DEB from the main build, its dependencies and contents (dpkg-deb),
# lintian (an error fails the check; warnings are shown), and an install with apt-get into a
# scratch root. The scratch root is an overlay of this machine's root in a mount namespace of its
# own, so that nothing the install writes reaches the machine; the installed tool then runs an
# installed example there, python3 imports the installed Python module and runs it too (when the
# build has the module), and man shows its page.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
[ -f "$build/build.ninja" ] || cmake -S "$root" --preset default -B "$build" >/dev/null
cmake --build "$build"
build="$(cd "$build" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack failed"
}
debs=("$work"/out/bbwjob_*.deb)
deb="${debs[0]}"
[ -f "$deb" ] || fail "cpack wrote no bbwjob_*.deb"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# The solver's factorisation and the tool's drawing come from Debian's libraries.
depends="$(dpkg-deb --field "$deb" Depends)"
echo "package: Depends: $depends"
for library in libcholmod3 libcairo2 libc6; do
  grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends has no $library"
done
contents="$(dpkg-deb --contents "$deb")"
for path in ./usr/bin/bbwjob ./usr/lib/bbwjob/libbbwjob.so ./usr/lib/libvorlund.so.1 \
  ./usr/lib/libbbwhost.a ./usr/include/bbwjob/host/Host.h ./usr/share/bbwjob/win64/bbwjob.dll \
  ./usr/share/man/man1/bbwjob.1.gz ./usr/lib/cmake/bbwjob/bbwjobConfig.cmake \
  ./usr/share/doc/bbwjob/copyright ./usr/share/doc/bbwjob/changelog.gz; do
  grep -qF " $path" <<<"$contents" || fail "the package has no $path"
done
# The Python module, when the build has it, where Debian's python3 finds it.
python=0
if grep -qE "(^|, )python3-numpy( |,|$)" <<<"$depends"; then
  python=1
  grep -qF " ./usr/lib/python3/dist-packages/bbwjob/__init__.py" <<<"$contents" ||
    fail "the package depends on python3-numpy but has no usr/lib/python3/dist-packages/bbwjob"
fi

# lintian complains about running as root, which is how CI runs; that line is left out.
lintianStatus=0
lintian "$deb" >"$work/lintian.log" 2>&1 || lintianStatus=$?
grep -v "running with root privileges is not recommended" "$work/lintian.log" || true
[ "$lintianStatus" -eq 0 ] || fail "lintian found errors"
echo "package: lintian: $(grep -c '^W:' "$work/lintian.log" || true) warnings, no errors"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
mkdir "$work/scratch"
$sudo unshare --mount --propagation private bash -euo pipefail -c '
  scratch="$1" deb="$2"
  mount -t tmpfs tmpfs "$scratch"
  mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" \
    "$scratch/root"
  r="$scratch/root"
  mount --rbind /dev "$r/dev"
  mount -t proc proc "$r/proc"
  mount -t tmpfs tmpfs "$r/tmp"
  cp "$deb" "$r/tmp/"
  # The manual pages index would be rebuilt from every page on the machine; only ours matters.
  rm -f "$r/var/lib/man-db/auto-update"
  chroot "$r" env --chdir=/tmp DEBIAN_FRONTEND=noninteractive apt-get install -y \
    --no-install-recommends "./$(basename "$deb")" >"$scratch.apt.log" 2>&1 || {
    tail -n 30 "$scratch.apt.log"
    echo "package: apt-get install failed in the scratch root" >&2
    exit 1
  }
  echo "package: apt-get installed $(chroot "$r" dpkg-query -W -f="\${Package} \${Version}" bbwjob) in the scratch root"
  chroot "$r" bbwjob run /usr/share/doc/bbwjob/examples/strip.json --out /tmp/strip.json | tail -n 1
  grep -q "\"weights\"" "$r/tmp/strip.json"
  if [ "$3" -eq 1 ]; then
    chroot "$r" env --chdir=/tmp /usr/bin/python3 -c "import json, bbwjob
job = json.load(open(\"/usr/share/doc/bbwjob/examples/strip.json\"))
result = bbwjob.run(job[\"vertices\"], job[\"indices\"], job[\"controlPoints\"], job[\"bones\"])
print(\"package: python3 imported bbwjob: %d records with %s\" % (len(result.weights), bbwjob.library_files()[0]))"
  fi
  [ "$(chroot "$r" man -w bbwjob)" = /usr/share/man/man1/bbwjob.1.gz ]
  # The page as man shows it: its NAME line, and the options table written from docs/tool.md.
  page="$(chroot "$r" env MANWIDTH=100 man -P cat bbwjob 2>&1)"
  grep -q "bbwjob - run a job file" <<<"$page" && grep -q -- "--module PATH" <<<"$page" || {
    echo "$page" | head -n 20
    echo "package: man bbwjob does not show the page written from docs/tool.md" >&2
    exit 1
  }
  echo "package: man bbwjob shows /usr/share/man/man1/bbwjob.1.gz, $(wc -l <<<"$page") lines"
' bash "$work/scratch" "$deb" "$python"
