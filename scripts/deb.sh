#!/usr/bin/env bash
# Builds the Debian packages of debian/ with dpkg-buildpackage and checks
# them with lintian:
#   scripts/deb.sh [<output dir> [<jobs>]]     (defaults: build/deb, nproc)
# The tree (the files git knows or would add, as they are in the working
# tree) is copied to <output dir>/src/vxcom02w-<version>/ and built there, so
# nothing of the package build lands in the source tree or beside it. The
# .deb files, the .buildinfo and the .changes end in <output dir>. Fails when
# the build or lintian fails (lintian fails on errors; it shows warnings).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/deb}
jobs=${2:-$(nproc)}
version=$(dpkg-parsechangelog -S Version)
mkdir -p "$out"
out=$(realpath "$out")
src=$out/src/vxcom02w-$version
rm -rf "$out/src" "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar -c --null -T - -f - | tar -x -C "$src"
else
  tar -c --exclude='./build*' -f - . | tar -x -C "$src"
fi

echo "deb.sh: building the packages of $version in $src"
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -b -us -uc)
mv "$out"/src/*.deb "$out"/src/*.buildinfo "$out"/src/*.changes "$out"/
rm -rf "$out/src"

echo "deb.sh: lintian"
lintian "$out"/vxcom02w_"${version}"_*.changes
echo "deb.sh: the packages are in $out:"
ls "$out"/*.deb
