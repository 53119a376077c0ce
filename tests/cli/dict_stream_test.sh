#!/usr/bin/env bash
# vxtool dict compile and dump: a round trip of an ISO-8859-1 text with no
# --class (the converters of the build tree), UTF-16 output read back, an
# unreadable line, and the warning about attributes the text does not carry.
#   dict_stream_test.sh <path to vxtool> <project version> <path to write_dict_images>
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

cli_done "vxtool dict compile and dump"
