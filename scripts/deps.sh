#!/usr/bin/env bash
# Makes sure the build's Debian packages are installed. With no argument it
# checks what every build needs; further groups: bench, clang, format, tidy.
# Installs what is missing with apt-get when run as root, otherwise says what
# to install and fails.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev pocketsphinx-en-us python3 pkg-config)
for group in "$@"; do
  case "$group" in
    bench) packages+=(libbenchmark-dev libexpat1-dev wamerican wngerman wfrench tinycdb marisa) ;;
    clang) packages+=(clang libclang-rt-dev) ;;
    format) packages+=(clang-format) ;;
    tidy) packages+=(clang-tidy) ;;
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
