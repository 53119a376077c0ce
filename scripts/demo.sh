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

section "Header files"
echo "A component is described by a header file: UTF-16 text of nested tags,"
echo "followed by named binary data blocks. vxtool hdr build makes one from a UTF-8"
echo "text of tags (examples/hdr/demo_tree.txt) and block files, through the"
echo "library's writer; print and blocks read it back through the reader."
echo
hdr_file="$build/demo_voice.hdr"
run hdr build examples/hdr/demo_tree.txt --block demo-voice/greeting=examples/hdr/greeting.bin \
  -o "$hdr_file"
run hdr print "$hdr_file"
run hdr blocks "$hdr_file"
run hdr extract "$hdr_file" demo-voice/greeting

section "Tracing what vxtool does"
echo "vxtool runs the trace service around its commands, so the same variables trace"
echo "the library calls it makes. Listing the blocks again, with the header reader's"
echo "entry and exit records (standard error, since VX_LOGFILE is not set):"
echo
printf '$ VX_MODULES=HDRPARS VX_SUBMODULES=PARSER VX_TRACELEVEL=FUNC vxtool hdr blocks %s\n' \
  "$hdr_file"
VX_MODULES=HDRPARS VX_SUBMODULES=PARSER VX_TRACELEVEL=FUNC "$vxtool" hdr blocks "$hdr_file" 2>&1
printf '\n'

section "Exception dictionaries"
echo "examples/c/lexicon.c is a plain C program against libvxcom02W.so: it opens a"
echo "read-write dictionary, adds two spellings under one key, archives it, opens the"
echo "image read-only in place, registers a user dictionary before it in a manager"
echo "(the user's entry wins), walks the image with an iterator, and shows the"
echo "status words and texts it gets back."
echo
printf '$ %s\n' "$build/examples/lexicon"
"$build/examples/lexicon"
