#!/usr/bin/env bash
# Makes sure the build's Debian packages are installed. Groups: build (what
# building and installing the library needs, and every group includes),
# test (the tests and the demo; the default with no argument), bench, clang,
# format, tidy, deb (building and checking the Debian packages).
# Installs what is missing with apt-get when run as root, otherwise says what
# to install and fails.
set -euo pipefail

packages=(cmake ninja-build g++)
[ $# -eq 0 ] && set -- test
for group in "$@"; do
  case "$group" in
    build) ;;
    test) packages+=(libgtest-dev libgmock-dev pocketsphinx-en-us python3 python3-pytest pkg-config) ;;
    bench) packages+=(libbenchmark-dev libexpat1-dev wamerican wngerman wfrench pocketsphinx-en-us
      python3 pkg-config libcdb-dev libmarisa-dev liblmdb-dev tinycdb
      marisa time) ;;
    clang) packages+=(clang libclang-rt-dev) ;;
    format) packages+=(clang-format) ;;
    tidy) packages+=(clang-tidy) ;;
    deb) packages+=(debhelper dpkg-dev help2man lintian pkg-config) ;;
    *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "deps.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "deps.sh: missing packages: ${missing[*]}" >&2
  echo "deps.sh: install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
