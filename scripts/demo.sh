#!/usr/bin/env bash
# A short tour of vxtool over a built tree: scripts/demo.sh <build dir>.
# Each section shows one job of the library; later sections add more.
set -euo pipefail

build=${1:-build}
vxtool="$build/tools/vxtool/vxtool"
if [ ! -x "$vxtool" ]; then
  echo "demo.sh: $vxtool not found; build first (make build)" >&2
  exit 1
fi

section() {
  printf '\n==== %s ====\n\n' "$1"
}

# run <command...>: shows the command, then its output.
run() {
  printf '$ vxtool %s\n' "$*"
  "$vxtool" "$@"
  printf '\n'
}

section "vxtool"
run --version

section "Status words"
echo "Every operation that can fail returns a 32-bit status word. vxtool status"
echo "takes it apart and asks the library for the texts of the family that made it:"
echo "an allocation failure in a dictionary, a broker that could not read data,"
echo "a header file in the wrong format, and a success word of an array search."
echo
run status 0x801E0086 0x80150105 0x80220102 0x00010201

section "Tracing"
echo "The trace service is configured by environment variables. vxtool trace shows"
echo "what the current environment gives and whether a module would trace:"
echo
printf '$ VX_MODULES=EDCTSPI VX_SUBMODULES=Edctspi VX_TRACELEVEL=FUNC vxtool trace EDCTSPI Edctspi\n'
VX_MODULES=EDCTSPI VX_SUBMODULES=Edctspi VX_TRACELEVEL=FUNC "$vxtool" trace EDCTSPI Edctspi
printf '\n'
