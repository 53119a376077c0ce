#!/usr/bin/env bash
# Installs the build into a staged prefix, checks what the tree holds, moves
# it elsewhere and builds and runs the consumers of examples/consumer against
# the moved tree: with CMake (find_package) and with make (pkg-config).
#   consumer_test.sh <vxtool> <version> <build dir> <source dir> <C compiler>
#                    <CMake generator> [<sanitizer list>]
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$1" "$2"
build=$3 source=$4 cc=$5 generator=$6 sanitize=${7:-}
prefix=/opt/vxcom02W
stage=$dir/stage
cflags=""
# A library built with a sanitizer needs its runtime in the program as well.
[ -n "$sanitize" ] && cflags="-fsanitize=$sanitize"

DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$out" 2>"$err" ||
  { echo "FAIL: cmake --install: $(cat "$err")"; exit 1; }

# Nothing lands outside the prefix, and inside it only what a user needs:
# no test program, test module, benchmark or example.
outside=$(cd "$stage" && find . ! -type d | grep -v "^\.$prefix/")
[ -z "$outside" ] || fail "files outside the prefix: $outside"
tree=$stage$prefix
(cd "$tree" && find . ! -type d | sed 's|^\./||' | sort) >"$dir/files"
unexpected=$(grep -Ev '^(lib/libvxcom02W\.so(\.[0-9]+)*|include/vxcom/[a-z0-9_]+\.h|bin/vxtool|lib/vxcom02W/components/.+|lib/pkgconfig/vxcom02W\.pc|lib/cmake/vxcom02W/vxcom02W[A-Za-z-]*\.cmake|lib/python3/dist-packages/vxcom02w/([a-z_]+\.py|py\.typed))$' "$dir/files")
[ -z "$unexpected" ] || fail "unexpected installed files: $unexpected"
for f in lib/libvxcom02W.so bin/vxtool lib/pkgconfig/vxcom02W.pc \
  lib/cmake/vxcom02W/vxcom02WConfig.cmake lib/cmake/vxcom02W/vxcom02WConfigVersion.cmake; do
  has "$dir/files" "$f" "installed tree"
done
for h in "$source"/include/vxcom/*.h; do
  cmp -s "$h" "$tree/include/vxcom/$(basename "$h")" || fail "header $(basename "$h") not installed as it is"
done

# libvxcom02W.so -> libvxcom02W.so.0 -> libvxcom02W.so.<version>, SONAME .so.0.
major=${version%%.*}
[ "$(readlink "$tree/lib/libvxcom02W.so")" = "libvxcom02W.so.$major" ] ||
  fail "libvxcom02W.so points to '$(readlink "$tree/lib/libvxcom02W.so")'"
[ "$(readlink "$tree/lib/libvxcom02W.so.$major")" = "libvxcom02W.so.$version" ] ||
  fail "libvxcom02W.so.$major points to '$(readlink "$tree/lib/libvxcom02W.so.$major")'"
[ -f "$tree/lib/libvxcom02W.so.$version" ] && [ ! -L "$tree/lib/libvxcom02W.so.$version" ] ||
  fail "libvxcom02W.so.$version is not a file"
readelf -d "$tree/lib/libvxcom02W.so.$version" >"$dir/dynamic"
has "$dir/dynamic" "Library soname: [libvxcom02W.so.$major]" "SONAME"
# No installed binary looks for libraries in the build tree, and no package
# file names the build, the source or the prefix (the tree is relocatable).
for elf in "$tree/lib/libvxcom02W.so.$version" "$tree/bin/vxtool"; do
  readelf -d "$elf" | grep -E 'R(UN)?PATH' >"$dir/rpath"
  hasnt "$dir/rpath" "$build" "$(basename "$elf") run path"
done
for f in "$tree"/lib/cmake/vxcom02W/*.cmake "$tree/lib/pkgconfig/vxcom02W.pc"; do
  for place in "$build" "$source" "$prefix"; do hasnt "$f" "$place" "$(basename "$f")"; done
done

# The shipped converters form a class directory as they lie.
if [ -d "$source/components/charset" ]; then
  for f in iso-8859-1.hdr libvxcharset.so; do
    has "$dir/files" "lib/vxcom02W/components/shared/charset/$f" "installed components"
  done
fi

# Move the tree: the consumers see only where it is now.
tree=$dir/moved
mv "$stage$prefix" "$tree"
rm -rf "$stage"

# The moved vxtool converts a Latin-1 text through the moved components,
# which it finds from its own place (the broker's trace names the module).
if [ -d "$source/components/charset" ]; then
  printf '[Header]\nName = n\nCharacterSet = iso-8859-1\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\ncaf\xe9\t"k a f e"\n' >"$dir/latin1.txt"
  VX_MODULES=BROKER VX_SUBMODULES=BROKER VX_TRACELEVEL=full VX_LOGFILE="$dir/trace.log" \
    "$tree/bin/vxtool" dict compile "$dir/latin1.txt" -o "$dir/latin1.img" >"$out" 2>"$err" ||
    fail "installed vxtool dict compile: $(cat "$err")"
  has "$dir/trace.log" "Loading $tree/bin/../lib/vxcom02W/components/shared/charset/libvxcharset.so" \
    "installed vxtool's converter"
  "$tree/bin/vxtool" dict lookup "$dir/latin1.img" "café" >"$out" 2>"$err" ||
    fail "installed vxtool dict lookup: $(cat "$err")"
  has "$out" '"k a f e"' "installed vxtool dict lookup"
fi

# The moved Python package finds the moved library from its own place and
# reads the image the moved vxtool wrote. Not with a sanitizer: the
# interpreter would need the sanitizer's runtime to load that library.
has "$dir/files" "lib/python3/dist-packages/vxcom02w/__init__.py" "installed Python package"
if [ -z "$sanitize" ] && [ -d "$source/components/charset" ]; then
  (cd "$dir" && env -u VXCOM02W_LIBRARY PYTHONPATH="$tree/lib/python3/dist-packages" python3 -c '
import os, sys, vxcom02w
print(os.path.realpath(vxcom02w.library_path))
print(vxcom02w.Lexicon.open(sys.argv[1])["café"][0].data)' "$dir/latin1.img") >"$out" 2>"$err" ||
    fail "installed Python package: $(cat "$err")"
  has "$out" "$(realpath "$tree/lib/libvxcom02W.so.$major")" "installed Python package's library"
  has "$out" "k a f e" "installed Python package's lookup"
fi

# ---- CMake consumers -------------------------------------------------------
cmake_build() {  # <source> <binary dir> [cmake arguments...]
  local src=$1 bin=$2; shift 2
  cmake -S "$src" -B "$bin" -G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
    -DCMAKE_PREFIX_PATH="$tree" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "$@" >"$out" 2>"$err" &&
    cmake --build "$bin" >>"$out" 2>>"$err"
}
consumer=$source/examples/consumer
cmake_build "$consumer/component" "$dir/cm-component" ||
  fail "CMake build of the component: $(cat "$out" "$err")"
cmake_build "$consumer/program" "$dir/cm-program" ||
  fail "CMake build of the program: $(cat "$out" "$err")"
grep -q "^vxcom02W_DIR:PATH=$tree/lib/cmake/vxcom02W$" "$dir/cm-program/CMakeCache.txt" ||
  fail "find_package took $(grep vxcom02W_DIR "$dir/cm-program/CMakeCache.txt")"

# The version file refuses another major version.
mkdir -p "$dir/cm-version"
printf 'cmake_minimum_required(VERSION 3.16)\nproject(v LANGUAGES NONE)\nfind_package(vxcom02W %s REQUIRED)\n' \
  "$((major + 1)).0" >"$dir/cm-version/CMakeLists.txt"
cmake -S "$dir/cm-version" -B "$dir/cm-version/b" -DCMAKE_PREFIX_PATH="$tree" >"$out" 2>"$err" &&
  fail "find_package accepted version $((major + 1)).0"
has "$err" "$version" "version mismatch message"

# check_hello <program> <class directory> <label> [environment...]
check_hello() {
  local program=$1 classdir=$2 label=$3; shift 3
  env "$@" ldd "$program" >"$dir/ldd"
  grep -q "libvxcom02W.so.$major => $tree/lib/libvxcom02W.so.$major" "$dir/ldd" ||
    fail "$label: libvxcom02W resolves to: $(grep vxcom02W "$dir/ldd")"
  local components=()
  [ -d "$source/components/charset" ] && components=("$tree/lib/vxcom02W/components")
  env "$@" "$program" "$classdir" Ann "${components[@]}" >"$out" 2>"$err" ||
    fail "$label: exit $?: $(cat "$out" "$err")"
  has "$out" "Hello, Ann!" "$label"
  has "$out" "module loaded 1 time(s)" "$label"
  has "$out" "brk_InterfaceQuery id 7: 0x80150108" "$label"
  # "Grüße" in ISO-8859-1, by the installed converter.
  [ ${#components[@]} -eq 0 ] || has "$out" "iso-8859-1: 47 72 FC DF 65" "$label"
}
[ -x "$dir/cm-program/hello" ] &&
  check_hello "$dir/cm-program/hello" "$dir/cm-component/classdir" "CMake consumer"

# ---- make and pkg-config ---------------------------------------------------
export PKG_CONFIG_PATH=$tree/lib/pkgconfig
[ "$(pkg-config --modversion vxcom02W)" = "$version" ] ||
  fail "pkg-config --modversion: $(pkg-config --modversion vxcom02W 2>&1)"
make -C "$consumer" O="$dir/mk" CC="$cc" CFLAGS="-O2 -Wall -Wextra -Werror $cflags" \
  VXTOOL="$tree/bin/vxtool" >"$out" 2>"$err" || fail "make: $(cat "$out" "$err")"
[ -x "$dir/mk/hello" ] &&
  check_hello "$dir/mk/hello" "$dir/mk/classdir" "make consumer" LD_LIBRARY_PATH="$tree/lib"

cli_done "install and consumers"
