#!/usr/bin/env bash
# A tour of the library over the example data, on a built tree:
#   scripts/demo.sh <build dir>
# Each section says in a sentence what it shows, then shows it with vxtool
# or one of the example programs. Everything it writes goes to
# <build dir>/demo/. Any step that fails ends the tour with its status.
set -euo pipefail

build=${1:-build}
vxtool="$build/tools/vxtool/vxtool"
if [ ! -x "$vxtool" ]; then
  echo "demo.sh: $vxtool not found; build first (make build)" >&2
  exit 1
fi
out="$build/demo"
rm -rf "$out"
mkdir -p "$out"
# The tour sets the trace variables where it means to; none leaks in.
unset VX_MODULES VX_SUBMODULES VX_TRACELEVEL VX_TRACEINFO VX_LOGFILE VX_OUTPATH VX_INPATH

section() {
  printf '\n==== %s ====\n\n' "$1"
}

# say <sentence...>: what the section shows, before it shows it.
say() {
  printf '%s\n' "$@"
  printf '\n'
}

# run <command...>: shows the vxtool command, then its output.
run() {
  printf '$ vxtool %s\n' "$*"
  "$vxtool" "$@"
  printf '\n'
}

# show <program> <args...>: the same for a program of the build.
show() {
  printf '$ %s\n' "$*"
  "$@"
  printf '\n'
}

section "vxtool"
run --version

section "Status words"
say "Every operation that can fail returns a 32-bit status word. vxtool status" \
  "takes it apart and asks the library for the texts of the family that made it:" \
  "an allocation failure in a dictionary, a broker that could not read data," \
  "a header file in the wrong format, and a success word of an array search."
run status 0x801E0086 0x80150105 0x80220102 0x00010201

section "Header files"
say "A component is described by a header file: UTF-16 text of nested tags," \
  "followed by named binary data blocks. vxtool hdr build makes one from a UTF-8" \
  "text of tags (examples/hdr/demo_tree.txt) and block files, through the" \
  "library's writer; print and blocks read it back through the reader."
hdr_file="$out/demo_voice.hdr"
run hdr build examples/hdr/demo_tree.txt --block demo-voice/greeting=examples/hdr/greeting.bin \
  -o "$hdr_file"
run hdr print "$hdr_file"
run hdr blocks "$hdr_file"
run hdr extract "$hdr_file" demo-voice/greeting

classdir="$build/examples/components/classdir"
section "The example class directory"
say "The broker reads every header file below a class directory into a catalogue:" \
  "engines in their own directories, their add-ons below them, shared add-ons" \
  "below shared/. vxtool broker list shows the catalogue of the example class" \
  "directory (examples/components) as the library builds it."
run broker list "$classdir"

section "Resolving a \"/def\" name"
say "\"voice/def\" asks for the best voice add-on for the object's language:" \
  "the candidates whose broker string begins with \"voice\", the highest PRIORITY" \
  "among those in that language (or in none) wins. The same name picks another" \
  "voice for another language."
run broker resolve "$classdir" --engine tts/speak --lang en-US voice/def
run broker resolve "$classdir" --engine tts/speak --lang de-DE voice/def

section "An engine's interface, queried and used"
say "brk_InterfaceQuery loads the engine's module on first use and asks its entry" \
  "point for an interface by id; vxtool broker query does just that and releases" \
  "it again. The example program say (examples/components/say.c) then uses the" \
  "speak engine's interface: it lets \"/def\" pick a lexicon and a voice for the" \
  "language and prints each word's phonemes with the voice's pitch marks."
run broker query "$classdir" tts/speak 1
show "$build/examples/components/say" "$classdir" --lang en-US hello note
show "$build/examples/components/say" "$classdir" --lang de-DE hallo

section "A data block, mapped"
say "An add-on's data lives in a named data block of its header file. brk_DataOpen" \
  "opens it by broker string and brk_DataMap maps its bytes through a parser" \
  "resource; vxtool broker data writes what it mapped: the lexicon the English" \
  "voices speak from."
run broker data "$classdir" lexicon/en/full

section "Exception dictionaries"
say "examples/c/lexicon.c is a plain C program against libvxcom02W.so: it opens a" \
  "read-write dictionary, adds two spellings under one key, archives it, opens the" \
  "image read-only in place, registers a user dictionary before it in a manager" \
  "(the user's entry wins), walks the image with an iterator, reads a dictionary" \
  "from a text stream and writes it back, and shows the status words and texts" \
  "it gets back."
show "$build/examples/lexicon"

cmudict=/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict
section "The CMU lexicon: text form to archive image"
say "The CMU pronouncing dictionary ($(wc -l <"$cmudict") lines) becomes a dictionary text" \
  "stream (examples/cmudict/cmudict_to_text.py), which vxtool dict compile reads" \
  "through edct_DctReadStream and archives with edct_DctArchive."
python3 examples/cmudict/cmudict_to_text.py "$cmudict" "$out/cmudict.txt"
printf '$ head -n 12 %s\n' "$out/cmudict.txt"
head -n 12 "$out/cmudict.txt"
printf '\n'
run dict compile "$out/cmudict.txt" -o "$out/cmudict.img"
say "The image is mapped and opened read-only in place, whatever its size:"
run dict info "$out/cmudict.img"

section "A user dictionary before the system lexicon"
say "A dictionary manager asks its dictionaries in the order they were registered" \
  "and the first that holds the key answers. With the small user dictionary" \
  "examples/dict/user.txt registered before the CMU image, the user's" \
  "\"tomato\" overrides both CMU pronunciations, \"sesquipedalian\" comes from the" \
  "user alone, and \"potato\" still comes from CMU."
printf '$ cat examples/dict/user.txt\n'
cat examples/dict/user.txt
printf '\n'
run dict lookup "$out/cmudict.img" tomato
for word in tomato sesquipedalian potato; do
  run dict lookup examples/dict/user.txt "$out/cmudict.img" "$word"
done

section "Iterating and dumping"
say "An iterator walks a dictionary key by key in key order, with every entry of" \
  "each key: the first keys of the CMU image. vxtool dict dump writes the image" \
  "back as a text stream (edct_DctWriteStream over an iterator)."
run dict list "$out/cmudict.img" --limit 4
run dict dump "$out/cmudict.img" -o "$out/cmudict_dump.txt"
printf '$ sed -n 9,14p %s\n' "$out/cmudict_dump.txt"
sed -n 9,14p "$out/cmudict_dump.txt"
printf '\n'

section "A stream in ISO-8859-1"
say "A text stream may be in another character set: its CharacterSet line names it" \
  "and the reader converts through the converter component of that name, which" \
  "the broker finds among the shipped components (components/charset)." \
  "examples/dict/loanwords_latin1.txt is Latin-1: the key caf\\xe9 is 4 bytes."
printf '$ grep -a caf examples/dict/loanwords_latin1.txt | od -c | head -n 1\n'
grep -a caf examples/dict/loanwords_latin1.txt | od -c | head -n 1
printf '\n'
run dict compile examples/dict/loanwords_latin1.txt -o "$out/loanwords.img"
run dict lookup "$out/loanwords.img" "café"
run dict lookup "$out/loanwords.img" "crème brûlée"
say "Dumped, the text is written in the dictionary's character set again:"
"$vxtool" dict dump "$out/loanwords.img" -o "$out/loanwords_dump.txt"
printf '$ vxtool dict dump %s | grep -a caf | od -c | head -n 1\n' "$out/loanwords.img"
grep -a caf "$out/loanwords_dump.txt" | od -c | head -n 1
printf '\n'

section "Tracing"
say "The trace service is configured by environment variables. vxtool trace shows" \
  "what the current environment gives and whether a module would trace:"
printf '$ VX_MODULES=EDCTSPI VX_SUBMODULES=Edctspi VX_TRACELEVEL=FUNC vxtool trace EDCTSPI Edctspi\n'
VX_MODULES=EDCTSPI VX_SUBMODULES=Edctspi VX_TRACELEVEL=FUNC "$vxtool" trace EDCTSPI Edctspi
printf '\n'

section "One call, traced"
say "The same variables trace the library calls any program makes, vxtool's" \
  "included: one lookup in the CMU image, with the entry and exit record of each" \
  "dictionary and manager function it goes through, written to the VX_LOGFILE" \
  "(VX_TRACEINFO=FUNC keeps only the function names; each line after the first" \
  "starts with the tick count at which the line before it was written)."
printf '$ VX_MODULES=EDCTSPI VX_SUBMODULES=Edctspi VX_TRACELEVEL=FUNC VX_TRACEINFO=FUNC \\\n'
printf '  VX_LOGFILE=%s vxtool dict lookup %s potato\n' "$out/trace.log" "$out/cmudict.img"
VX_MODULES=EDCTSPI VX_SUBMODULES=Edctspi VX_TRACELEVEL=FUNC VX_TRACEINFO=FUNC \
  VX_LOGFILE="$out/trace.log" "$vxtool" dict lookup "$out/cmudict.img" potato
printf '\n$ cat %s\n' "$out/trace.log"
cat "$out/trace.log"
printf '\n'

section "Done"
say "Every section above ran against the library in $build; the files it wrote" \
  "are in $out."
