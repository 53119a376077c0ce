#!/usr/bin/env bash
# Builds the Debian packages (scripts/deb.sh, lintian included), installs
# them on this machine with dpkg, builds the consumers of examples/consumer
# against them with nothing but find_package and pkg-config, runs them, and
# purges the packages again, on failure too. It needs root and changes the
# machine while it runs, so it runs only where VX_PACKAGING_TEST=1 asks for
# it (make packaging-test; skipped otherwise), one run at a time, and it
# refuses to start while any of the packages or any of their files is on
# the machine already: the machine is left as it was.
#   packaging_test.sh <source dir> <version>
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
. "$(dirname "${BASH_SOURCE[0]}")/consumers.sh" || exit 1
source=${1:?usage: packaging_test.sh <source dir> <version>}
version=${2:?usage: packaging_test.sh <source dir> <version>}
major=${version%%.*}
consumer=$source/examples/consumer
packages=(libvxcom02w0 libvxcom02w-dev vxcom02w-tools python3-vxcom02w)

if [ "${VX_PACKAGING_TEST:-}" != 1 ]; then
  echo "skipped: installs packages on this machine; run it with make packaging-test"
  exit 77
fi
[ "$(id -u)" -eq 0 ] || { echo "FAIL: dpkg -i needs root"; exit 1; }
mkdir -p /run/lock
exec 9>/run/lock/vxcom02w-packaging.lock
flock -w 1800 9 || { echo "FAIL: another packaging test holds /run/lock/vxcom02w-packaging.lock"; exit 1; }

failures=0
dir=$(mktemp -d)
out=$dir/out
err=$dir/err
unset MAKEFLAGS MFLAGS MAKELEVEL PKG_CONFIG_PATH CMAKE_PREFIX_PATH LD_LIBRARY_PATH
unset VX_MODULES VX_SUBMODULES VX_TRACELEVEL VX_TRACEINFO VX_LOGFILE VX_OUTPATH VX_INPATH

installed() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^ii'; }
# Whatever happens, what this run installed is purged and the scratch
# directory removed.
ours=()
cleanup() {
  [ ${#ours[@]} -eq 0 ] || dpkg --purge "${ours[@]}" >"$dir/purge.log" 2>&1 ||
    echo "FAIL: dpkg --purge ${ours[*]}: $(cat "$dir/purge.log")"
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

for p in "${packages[@]}"; do
  dpkg-query -W "$p" >/dev/null 2>&1 && { echo "FAIL: $p is on this machine already (dpkg-query -W $p); remove it first"; exit 1; }
done

scripts=$source/scripts
"$scripts/deb.sh" "$dir/deb" "${VX_PACKAGING_JOBS:-4}" >"$dir/deb.log" 2>&1 ||
  { echo "FAIL: scripts/deb.sh: $(tail -n 40 "$dir/deb.log")"; exit 1; }
# lintian's findings, shown in the test's output.
sed -n '/^deb.sh: lintian/,/^deb.sh: the packages/p' "$dir/deb.log"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb() { echo "$dir/deb/${1}_${version}_$arch.deb"; }
for p in "${packages[@]}"; do
  [ -f "$(deb "$p")" ] || { echo "FAIL: no $(deb "$p"): $(ls "$dir/deb")"; exit 1; }
done

# None of the packages' files may be there before: dpkg would take over a
# file that no package owns, and the purge would then remove it.
for p in "${packages[@]}"; do
  dpkg-deb --fsys-tarfile "$(deb "$p")" | tar -t | sed -n 's|^\./|/|p' | grep -v '/$' >>"$dir/files"
done
while read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then echo "FAIL: $f is on this machine already; remove it first"; exit 1; fi
done <"$dir/files"

# ---- the library and its development files, without the tools --------------------
ours=(libvxcom02w0 libvxcom02w-dev)
dpkg -i "$(deb libvxcom02w0)" "$(deb libvxcom02w-dev)" >"$out" 2>"$err" ||
  { echo "FAIL: dpkg -i: $(cat "$out" "$err")"; exit 1; }
for p in libvxcom02w0 libvxcom02w-dev; do
  installed "$p" || fail "$p is not installed"
  [ "$(dpkg-query -W -f='${Version}' "$p")" = "$version" ] ||
    fail "$p is at $(dpkg-query -W -f='${Version}' "$p"), the project at $version"
done
libdir=/usr/lib/$multiarch
library=$libdir/libvxcom02W.so.$major
same_place "$(ldconfig -p | sed -n "s/^\s*libvxcom02W\.so\.$major .* => //p")" "$library" ||
  fail "ldconfig does not know $library: $(ldconfig -p | grep vxcom02W)"

cmake_build() {  # <source> <binary dir>: find_package only, no prefix path
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$out" 2>"$err" &&
    cmake --build "$2" >>"$out" 2>>"$err"
}
cmake_build "$consumer/program" "$dir/cm-program" ||
  fail "CMake build of the program: $(cat "$out" "$err")"
grep -q "^vxcom02W_DIR:PATH=$libdir/cmake/vxcom02W$" "$dir/cm-program/CMakeCache.txt" ||
  fail "find_package took $(grep vxcom02W_DIR "$dir/cm-program/CMakeCache.txt")"
# The component's header file needs vxtool, which is not there yet.
cmake_build "$consumer/component" "$dir/cm-component" && fail "the component built without vxtool"
has "$err" "vxcom02w-tools" "the component without vxtool"
rm -rf "$dir/cm-component"

# A program that uses the library depends on the package from the release
# that first exported the symbols it takes (the symbols file) on.
mkdir -p "$dir/shlibs/debian"
printf 'Source: s\n\nPackage: p\nArchitecture: any\n' >"$dir/shlibs/debian/control"
(cd "$dir/shlibs" && dpkg-shlibdeps -O "$dir/cm-program/hello") >"$out" 2>"$err" ||
  fail "dpkg-shlibdeps: $(cat "$err")"
has "$out" "libvxcom02w0 (>= " "dpkg-shlibdeps of the program"

# ---- and the tools -------------------------------------------------------------
ours=(vxcom02w-tools libvxcom02w-dev libvxcom02w0)
dpkg -i "$(deb vxcom02w-tools)" >"$out" 2>"$err" || { echo "FAIL: dpkg -i: $(cat "$out" "$err")"; exit 1; }
installed vxcom02w-tools || fail "vxcom02w-tools is not installed"
components=$libdir/vxcom02W/components
same_place "$(class_dir_of /usr/bin/vxtool installed)" "$components" ||
  fail "vxtool: $(/usr/bin/vxtool --version | grep '^class directory')"
[ -f /usr/share/man/man1/vxtool.1.gz ] || fail "no manual page for vxtool"

cmake_build "$consumer/component" "$dir/cm-component" ||
  fail "CMake build of the component: $(cat "$out" "$err")"
[ -x "$dir/cm-program/hello" ] &&
  check_hello "$dir/cm-program/hello" "$dir/cm-component/classdir" "$library" "$components" \
    "CMake consumer"

# make with pkg-config: vxtool and the directories from the .pc file, and,
# linked without a run path, the library from the system's directories.
[ "$(pkg-config --modversion vxcom02W)" = "$version" ] ||
  fail "pkg-config --modversion: $(pkg-config --modversion vxcom02W 2>&1)"
make -C "$consumer" O="$dir/mk" RPATH= CFLAGS="-O2 -Wall -Wextra -Werror" >"$out" 2>"$err" ||
  fail "make: $(cat "$out" "$err")"
[ -x "$dir/mk/hello" ] &&
  check_hello "$dir/mk/hello" "$dir/mk/classdir" "$library" "$components" "make consumer"

# ---- and the Python package ---------------------------------------------------------
# Debian's python3 imports it from dist-packages; it loads the packaged
# library and reads an image the packaged vxtool compiled.
ours=(python3-vxcom02w vxcom02w-tools libvxcom02w-dev libvxcom02w0)
dpkg -i "$(deb python3-vxcom02w)" >"$out" 2>"$err" || { echo "FAIL: dpkg -i: $(cat "$out" "$err")"; exit 1; }
installed python3-vxcom02w || fail "python3-vxcom02w is not installed"
printf '[Header]\nName = n\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\nword\t"w er d"\n' >"$dir/py.txt"
/usr/bin/vxtool dict compile "$dir/py.txt" -o "$dir/py.img" >"$out" 2>"$err" ||
  fail "vxtool dict compile: $(cat "$err")"
(cd "$dir" && env -u PYTHONPATH -u VXCOM02W_LIBRARY /usr/bin/python3 -c '
import os, sys, vxcom02w
print(os.path.realpath(vxcom02w.library_path))
print(vxcom02w.Lexicon.open(sys.argv[1])["word"][0].data)' "$dir/py.img") >"$out" 2>"$err" ||
  fail "the packaged Python package: $(cat "$err")"
has "$out" "$(realpath "$library")" "the packaged Python package's library"
has "$out" "w er d" "the packaged Python package's lookup"

# ---- purged, the machine is as it was ---------------------------------------------
dpkg --purge "${ours[@]}" >"$out" 2>"$err" || fail "dpkg --purge: $(cat "$out" "$err")"
ours=()
for p in "${packages[@]}"; do
  dpkg-query -W "$p" >/dev/null 2>&1 && fail "$p is still known to dpkg after the purge"
done
while read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then fail "$f is left after the purge"; fi
done <"$dir/files"
ldconfig -p >"$out"
hasnt "$out" "libvxcom02W" "ldconfig after the purge"

cli_done "Debian packages"
