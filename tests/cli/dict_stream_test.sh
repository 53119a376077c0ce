#!/usr/bin/env bash
# vxtool dict compile and dump: a round trip of an ISO-8859-1 text with no
# --class (the converters of the build tree), UTF-16 output read back, an
# unreadable line, the warning about attributes the text does not carry, and
# character sets that name components which are no converters.
#   dict_stream_test.sh <path to vxtool> <project version> <path to write_dict_images>
# VX_EXAMPLE_CLASSDIR names the demo class directory of the build and
# VX_TEST_COMPONENT_DIR the directory of the test component modules.
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$@"
writer=${3:?usage: dict_stream_test.sh <vxtool> <version> <write_dict_images>}

printf '[Header]\nName = Demo\nCharacterSet = iso-8859-1\n[SubHeader]\nLanguage = fr\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\ncaf\xe9\t"k a f e"\n' >"$dir/latin1.txt"
run 0 dict compile "$dir/latin1.txt" -o "$dir/d.img"
run 0 dict lookup "$dir/d.img" "café"
has "$out" '"k a f e"' "lookup of the compiled Latin-1 key"
run 0 dict dump "$dir/d.img" -o "$dir/back.txt"
grep -q $'^caf\xe9\t"k a f e"\r$' "$dir/back.txt" || fail "dump is not in ISO-8859-1: $(od -c "$dir/back.txt")"
run 0 dict dump "$dir/back.txt" -o "$dir/again.txt"
cmp -s "$dir/back.txt" "$dir/again.txt" || fail "a dumped text dumps differently"
run 0 dict dump "$dir/d.img" --format utf16le -o "$dir/wide.txt"
run 0 dict info "$dir/wide.txt"
has "$out" "entries:       1" "info of the UTF-16 dump"
has "$out" 'language "fr"' "sub-dictionary of the UTF-16 dump"

# An unreadable line: its number and the status text, exit 1.
printf '[Header]\nName = x\n[SubHeader]\nContent = EDCT_CONTENT_USERWORDS\nRepresentation = EDCT_REPR_BINARY\n[Data]\nk\t01\nk\t0G\n' >"$dir/bad.txt"
run 1 dict compile "$dir/bad.txt" -o "$dir/bad.img"
has "$err" "0x801E0003 Unknown format specified" "status of the bad line"
has "$err" "bad.txt:8" "number of the bad line"
[ -e "$dir/bad.img" ] && fail "an image was written for a bad text"

# The first image of write_dict_images has POS 0 and a sub-dictionary without
# the Language of the one before it: the dump says so. Its Model is padded
# with zeros, which the text form (it pads with blanks) cannot carry, so the
# dump is refused rather than written to read back differently.
"$writer" "$dir" || fail "write_dict_images"
run 1 dict dump "$dir/first.img" -o "$dir/first.txt"
has "$err" "sub-dictionary 2 has no Language" "warning about a carried Language"
has "$err" "has POS 0" "warning about POS"
has "$err" "0x801E0005" "refusal of the zero-padded Model"

# A write that fails on the way leaves the old file as it was, and nothing
# beside it: exit 1. The failure is a file-size limit of 1 KB on vxtool (with
# SIGXFSZ ignored, so that the write reports EFBIG instead of ending it); the
# new image and text are larger than that.
{
  printf '[Header]\nName = big\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n'
  printf 'Representation = EDCT_REPR_SZ_STRING\n[Data]\n'
  for i in $(seq 1 200); do printf 'key%d\t"value %d"\n' "$i" "$i"; done
} >"$dir/big.txt"
run 0 dict compile "$dir/big.txt" -o "$dir/big.img"
mkdir "$dir/limited"
run 0 dict compile "$dir/latin1.txt" -o "$dir/limited/old.img"
run 0 dict dump "$dir/d.img" -o "$dir/limited/old.txt"
cp "$dir/limited/old.img" "$dir/limited/old.txt" "$dir"
while read -r action input target; do
  [ "$(wc -c <"$dir/$input")" -gt 1024 ] || fail "$input is too small to reach the limit"
  (trap '' XFSZ; ulimit -f 1; exec "$vxtool" dict "$action" "$dir/$input" -o "$dir/limited/$target") \
    >"$out" 2>"$err"
  got=$?
  [ "$got" -eq 1 ] || fail "$action under a file-size limit exited $got, expected 1: $(cat "$err")"
  has "$err" "cannot write $dir/limited/$target" "$action under a file-size limit"
  cmp -s "$dir/$target" "$dir/limited/$target" || fail "$action under a file-size limit changed $target"
done <<'CASES'
compile big.txt old.img
dump big.img old.txt
CASES
[ "$(ls "$dir/limited")" = $'old.img\nold.txt' ] || fail "left beside the targets: $(ls "$dir/limited")"

# A CharacterSet that names an engine of the demo class directory, or a shared
# add-on whose 4-slot table is followed by functions where a converter's slots
# 12 and 13 would be, is refused before the module is loaded: in a text to
# compile, and in an image to dump (compiled from UTF-16, which the character
# set does not govern).
demo=${VX_EXAMPLE_CLASSDIR:?VX_EXAMPLE_CLASSDIR is not set}
modules=${VX_TEST_COMPONENT_DIR:?VX_TEST_COMPONENT_DIR is not set}
mkdir -p "$dir/classes/shared/spell"
cp "$modules/tc_trailing_slots.so" "$dir/classes/shared/spell/"
printf '<COMPTYPE>SPELLER</COMPTYPE>\n<BROKERSTRING>spell</BROKERSTRING>\n<NAME>Spell</NAME>\n<DLL>tc_trailing_slots.so</DLL>\n<GETINTERFACE>AddonGetInterface</GETINTERFACE>\n' >"$dir/spell.txt"
run 0 hdr build "$dir/spell.txt" -o "$dir/classes/shared/spell/spell.hdr"
utf16le() { local s=$1 i; for ((i = 0; i < ${#s}; i++)); do printf '%s\0' "${s:i:1}"; done; }
for pair in "$demo|tts/speak" "$dir/classes|spell"; do
  classes=${pair%|*} charset=${pair#*|}
  text=$'[Header]\nCharacterSet = '"$charset"$'\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\nk\tx\n'
  printf '%s' "$text" >"$dir/foreign.txt"
  run 1 dict compile "$dir/foreign.txt" --class "$classes" -o "$dir/foreign.img"
  has "$err" "0x80150101 INVALID COMPONENT" "compile with CharacterSet $charset"
  utf16le "$text" >"$dir/foreign16.txt"
  run 0 dict compile "$dir/foreign16.txt" --class "$classes" -o "$dir/foreign.img"
  run 1 dict dump "$dir/foreign.img" --class "$classes" -o "$dir/foreign.out"
  has "$err" "0x80150101 INVALID COMPONENT" "dump with CharacterSet $charset"
done

cli_done "vxtool dict compile and dump"
