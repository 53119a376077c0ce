#!/usr/bin/env bash
# Installs two trees and checks each: this build into a staged /opt prefix,
# and what `make install PREFIX=/usr` builds on its own (no tests, the
# libraries in the multiarch directory). For each it checks what the tree
# holds, moves it elsewhere, and builds and runs the consumers of
# examples/consumer against the moved tree: with CMake (find_package) and
# with make (pkg-config); then it takes the moved tree's components away.
#   consumer_test.sh <vxtool> <version> <build dir> <source dir> <C compiler>
#                    <CMake generator> <build's libdir> <library architecture>
#                    [<sanitizer list>]
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
. "$(dirname "${BASH_SOURCE[0]}")/consumers.sh" || exit 1
cli_init "$1" "$2"
build=$3 source=$4 cc=$5 generator=$6 build_libdir=$7 arch=$8 sanitize=${9:-}
major=${version%%.*}
consumer=$source/examples/consumer
# The make run here must not take settings of a make it runs under.
unset MAKEFLAGS MFLAGS MAKELEVEL PKG_CONFIG_PATH

# The build tree's vxtool takes the build tree's converters.
if [ -d "$source/components/charset" ]; then
  same_place "$(class_dir_of "$vxtool" "build tree")" "$build/classes" ||
    fail "build tree's vxtool: $("$vxtool" --version | grep '^class directory')"
fi

# check_tree <stage> <prefix> <libdir> <build dir> <C flags> <label>
# The tree <stage><prefix>, installed from <build dir>, whose consumers are
# compiled with <C flags>.
check_tree() {
  local stage=$1 prefix=$2 libdir=$3 from=$4 cflags=$5 label=$6
  tree=$stage$prefix
  local work=$dir/$label
  mkdir -p "$work"

  # Nothing lands outside the prefix, and inside it only what a user needs:
  # no test program, test module, benchmark or example.
  local outside unexpected lib
  outside=$(cd "$stage" && find . ! -type d | grep -v "^\.$prefix/")
  [ -z "$outside" ] || fail "$label: files outside the prefix: $outside"
  (cd "$tree" && find . ! -type d | sed 's|^\./||' | sort) >"$work/files"
  lib=$(printf '%s' "$libdir" | sed 's/[.]/\\./g')
  unexpected=$(grep -Ev "^($lib/libvxcom02W\.so(\.[0-9]+)*|include/vxcom/[a-z0-9_]+\.h|bin/vxtool|$lib/vxcom02W/components/.+|$lib/pkgconfig/vxcom02W\.pc|$lib/cmake/vxcom02W/vxcom02W[A-Za-z-]*\.cmake|lib/python3/dist-packages/vxcom02w/([a-z_]+\.py|py\.typed))$" "$work/files")
  [ -z "$unexpected" ] || fail "$label: unexpected installed files: $unexpected"
  for f in "$libdir/libvxcom02W.so" bin/vxtool "$libdir/pkgconfig/vxcom02W.pc" \
    "$libdir/cmake/vxcom02W/vxcom02WConfig.cmake" \
    "$libdir/cmake/vxcom02W/vxcom02WConfigVersion.cmake" \
    "$libdir/cmake/vxcom02W/vxcom02WToolTargets.cmake"; do
    has "$work/files" "$f" "$label: installed tree"
  done
  for h in "$source"/include/vxcom/*.h; do
    cmp -s "$h" "$tree/include/vxcom/$(basename "$h")" ||
      fail "$label: header $(basename "$h") not installed as it is"
  done

  # libvxcom02W.so -> libvxcom02W.so.0 -> libvxcom02W.so.<version>, SONAME .so.0.
  local so=$tree/$libdir/libvxcom02W.so
  [ "$(readlink "$so")" = "libvxcom02W.so.$major" ] ||
    fail "$label: libvxcom02W.so points to '$(readlink "$so")'"
  [ "$(readlink "$so.$major")" = "libvxcom02W.so.$version" ] ||
    fail "$label: libvxcom02W.so.$major points to '$(readlink "$so.$major")'"
  [ -f "$so.$version" ] && [ ! -L "$so.$version" ] || fail "$label: libvxcom02W.so.$version is not a file"
  readelf -d "$so.$version" >"$work/dynamic"
  has "$work/dynamic" "Library soname: [libvxcom02W.so.$major]" "$label: SONAME"
  # No installed binary looks for libraries in the build tree or holds its
  # path as a string (its debugging information aside; the runs below show
  # that vxtool does not reach the tree), and no package file names the
  # build, the source or the prefix (the tree is relocatable).
  for elf in "$so.$version" "$tree/bin/vxtool"; do
    readelf -d "$elf" | grep -E 'R(UN)?PATH' >"$work/rpath"
    hasnt "$work/rpath" "$from" "$label: $(basename "$elf") run path"
    objcopy --strip-debug "$elf" "$work/stripped"
    grep -qaF "$from" "$work/stripped" && fail "$label: $(basename "$elf") holds the path $from"
  done
  # (CMake's own lines that recognise the prefix when it is reached through a
  # link such as /lib -> /usr/lib name it, and only those.)
  for f in "$tree/$libdir"/cmake/vxcom02W/*.cmake "$tree/$libdir/pkgconfig/vxcom02W.pc"; do
    sed '/^# Use original install prefix when loaded through a/,/^unset(_realCurr)$/d' "$f" >"$work/package-file"
    for place in "$from" "$source" "$prefix"; do
      hasnt "$work/package-file" "$place" "$label: $(basename "$f")"
    done
  done

  # The shipped converters form a class directory as they lie.
  if [ -d "$source/components/charset" ]; then
    for f in iso-8859-1.hdr libvxcharset.so; do
      has "$work/files" "$libdir/vxcom02W/components/shared/charset/$f" "$label: installed components"
    done
  fi

  # Move the tree: the consumers see only where it is now.
  mv "$tree" "$work/moved"
  rm -rf "$stage"
  tree=$work/moved

  # The moved vxtool converts a Latin-1 text through the moved components,
  # which it finds from its own place (the broker's trace names the module).
  if [ -d "$source/components/charset" ]; then
    same_place "$(class_dir_of "$tree/bin/vxtool" installed)" "$tree/$libdir/vxcom02W/components" ||
      fail "$label: installed vxtool: $("$tree/bin/vxtool" --version | grep '^class directory')"
    printf '[Header]\nName = n\nCharacterSet = iso-8859-1\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\ncaf\xe9\t"k a f e"\n' >"$work/latin1.txt"
    VX_MODULES=BROKER VX_SUBMODULES=BROKER VX_TRACELEVEL=full VX_LOGFILE="$work/trace.log" \
      "$tree/bin/vxtool" dict compile "$work/latin1.txt" -o "$work/latin1.img" >"$out" 2>"$err" ||
      fail "$label: installed vxtool dict compile: $(cat "$err")"
    has "$work/trace.log" \
      "Loading $tree/bin/../$libdir/vxcom02W/components/shared/charset/libvxcharset.so" \
      "$label: installed vxtool's converter"
    "$tree/bin/vxtool" dict lookup "$work/latin1.img" "café" >"$out" 2>"$err" ||
      fail "$label: installed vxtool dict lookup: $(cat "$err")"
    has "$out" '"k a f e"' "$label: installed vxtool dict lookup"
  fi

  # The moved Python package finds the moved library from its own place and
  # reads the image the moved vxtool wrote. Not with a sanitizer: the
  # interpreter would need the sanitizer's runtime to load that library.
  has "$work/files" "lib/python3/dist-packages/vxcom02w/__init__.py" "$label: installed Python package"
  if [ -z "$cflags" ] && [ -d "$source/components/charset" ]; then
    (cd "$work" && env -u VXCOM02W_LIBRARY PYTHONPATH="$tree/lib/python3/dist-packages" python3 -c '
import os, sys, vxcom02w
print(os.path.realpath(vxcom02w.library_path))
print(vxcom02w.Lexicon.open(sys.argv[1])["café"][0].data)' "$work/latin1.img") >"$out" 2>"$err" ||
      fail "$label: installed Python package: $(cat "$err")"
    has "$out" "$(realpath "$tree/$libdir/libvxcom02W.so.$major")" "$label: installed Python package's library"
    has "$out" "k a f e" "$label: installed Python package's lookup"
  fi

  # ---- CMake consumers -----------------------------------------------------
  cmake_build() {  # <source> <binary dir> [cmake arguments...]
    local src=$1 bin=$2; shift 2
    cmake -S "$src" -B "$bin" -G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
      -DCMAKE_PREFIX_PATH="$tree" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "$@" >"$out" 2>"$err" &&
      cmake --build "$bin" >>"$out" 2>>"$err"
  }
  cmake_build "$consumer/component" "$work/cm-component" ||
    fail "$label: CMake build of the component: $(cat "$out" "$err")"
  cmake_build "$consumer/program" "$work/cm-program" ||
    fail "$label: CMake build of the program: $(cat "$out" "$err")"
  grep -q "^vxcom02W_DIR:PATH=$tree/$libdir/cmake/vxcom02W$" "$work/cm-program/CMakeCache.txt" ||
    fail "$label: find_package took $(grep vxcom02W_DIR "$work/cm-program/CMakeCache.txt")"

  # The version file refuses another major version.
  mkdir -p "$work/cm-version"
  printf 'cmake_minimum_required(VERSION 3.16)\nproject(v LANGUAGES C)\nfind_package(vxcom02W %s REQUIRED)\n' \
    "$((major + 1)).0" >"$work/cm-version/CMakeLists.txt"
  cmake -S "$work/cm-version" -B "$work/cm-version/b" -DCMAKE_PREFIX_PATH="$tree" >"$out" 2>"$err" &&
    fail "$label: find_package accepted version $((major + 1)).0"
  has "$err" "$version" "$label: version mismatch message"

  local library=$tree/$libdir/libvxcom02W.so.$major components=""
  [ -d "$source/components/charset" ] && components=$tree/$libdir/vxcom02W/components
  [ -x "$work/cm-program/hello" ] && check_hello "$work/cm-program/hello" \
    "$work/cm-component/classdir" "$library" "$components" "$label: CMake consumer"

  # ---- make and pkg-config -------------------------------------------------
  # The make consumer takes vxtool and the run path from pkg-config: it
  # builds and runs with PKG_CONFIG_PATH alone, no PATH and no
  # LD_LIBRARY_PATH; linked without the run path it runs with LD_LIBRARY_PATH.
  export PKG_CONFIG_PATH=$tree/$libdir/pkgconfig
  [ "$(pkg-config --modversion vxcom02W)" = "$version" ] ||
    fail "$label: pkg-config --modversion: $(pkg-config --modversion vxcom02W 2>&1)"
  local variable place
  for variable in bindir:bin vxtool:bin/vxtool libdir:$libdir includedir:include \
    componentsdir:$libdir/vxcom02W/components; do
    place=$(pkg-config --variable="${variable%%:*}" vxcom02W)
    same_place "$place" "$tree/${variable#*:}" || fail "$label: pkg-config ${variable%%:*} is '$place'"
  done
  make -C "$consumer" O="$work/mk" CC="$cc" CFLAGS="-O2 -Wall -Wextra -Werror $cflags" \
    >"$out" 2>"$err" || fail "$label: make: $(cat "$out" "$err")"
  [ -x "$work/mk/hello" ] && check_hello "$work/mk/hello" "$work/mk/classdir" "$library" \
    "$components" "$label: make consumer"
  make -C "$consumer" O="$work/mk-norpath" RPATH= CC="$cc" CFLAGS="-O2 $cflags" \
    "$work/mk-norpath/hello" >"$out" 2>"$err" || fail "$label: make RPATH=: $(cat "$out" "$err")"
  if [ -x "$work/mk-norpath/hello" ]; then
    ldd "$work/mk-norpath/hello" | grep -q "libvxcom02W.so.$major => not found" ||
      fail "$label: RPATH= still finds the library: $(ldd "$work/mk-norpath/hello")"
    check_hello "$work/mk-norpath/hello" "$work/mk/classdir" "$library" "$components" \
      "$label: make RPATH=" LD_LIBRARY_PATH="$tree/$libdir"
  fi
  unset PKG_CONFIG_PATH

  # Without its components the installed vxtool has none: it does not fall
  # back on the converters of the build tree it came from, which still exist.
  if [ -d "$source/components/charset" ]; then
    rm -rf "$tree/$libdir/vxcom02W/components"
    "$tree/bin/vxtool" --version >"$out"
    has "$out" "class directory: none" "$label: vxtool without its components"
    "$tree/bin/vxtool" dict compile "$work/latin1.txt" -o "$work/latin1-again.img" >"$out" 2>"$err" &&
      fail "$label: vxtool without its components converted the Latin-1 text"
  fi
}

# ---- this build, staged below /opt ---------------------------------------------
# A library built with a sanitizer needs its runtime in the program as well.
sanitize_flags=""
[ -n "$sanitize" ] && sanitize_flags="-fsanitize=$sanitize"
DESTDIR=$dir/stage-build cmake --install "$build" --prefix /opt/vxcom02W >"$out" 2>"$err" ||
  { echo "FAIL: cmake --install: $(cat "$err")"; exit 1; }
check_tree "$dir/stage-build" /opt/vxcom02W "$build_libdir" "$build" "$sanitize_flags" build

# ---- make install PREFIX=/usr ----------------------------------------------------
# It configures and builds a tree of its own without the tests: no GoogleTest
# is looked for, and the only programs and libraries built are those it
# installs. Under /usr on a multiarch system the libraries go to lib/<arch>.
installed_from=$dir/build-install
make -C "$source" install PREFIX=/usr DESTDIR="$dir/stage-usr" INSTALL_BUILD="$installed_from" \
  JOBS=2 >"$dir/make-install.log" 2>&1 || { echo "FAIL: make install: $(tail -n 30 "$dir/make-install.log")"; exit 1; }
grep -qi gtest "$installed_from/CMakeCache.txt" && fail "make install looked for GoogleTest"
built=$(cd "$installed_from" && find . -path ./CMakeFiles -prune -o -type f ! -name '*.o' -exec sh -c \
  'for f; do [ "$(head -c 4 "$f")" = "$(printf "\177ELF")" ] && basename "$f"; done' sh {} + |
  sort)
[ "$built" = "$(printf '%s\n' libvxcharset.so libvxcom02W.so.$version vxtool | sort)" ] ||
  fail "make install built: $(echo $built)"
usr_libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$installed_from/CMakeCache.txt")
if [ -n "$arch" ] && [ -f /etc/debian_version ]; then
  [ "$usr_libdir" = "lib/$arch" ] || fail "make install PREFIX=/usr: libdir '$usr_libdir', not lib/$arch"
fi
check_tree "$dir/stage-usr" /usr "$usr_libdir" "$installed_from" "" usr

cli_done "install and consumers"
