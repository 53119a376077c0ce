#!/usr/bin/env bash
# vxtool dict: describe, list and look up dictionary images written by the
# library (write_dict_images), each mapped and opened read-only in place.
#   dict_test.sh <path to vxtool> <project version> <path to write_dict_images>
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$@"
writer=${3:?usage: dict_test.sh <vxtool> <version> <write_dict_images>}

"$writer" "$dir" || { echo "FAIL: write_dict_images"; exit 1; }
first=$dir/first.img
second=$dir/second.img  # scrambled
cp "$second" "$dir/second.copy"

run 0 dict info "$first"
expected='name:          Demo
description:   two sub-dictionaries
character set: UTF-8
scrambled:     no
keys:          3
entries:       4
sub-dictionaries: 2
  1. content USERWORDS, representation BINARY, POS 0, language "de"
     keys 2, entries 3
  2. content ORTHOGRAPHIC, representation SZ_STRING, POS 0, model ab 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ... (2 of 128 bytes not 0)
     keys 1, entries 1'
[ "$(cat "$out")" = "$expected" ] || fail "info gave: $(cat "$out")"

# A sub-dictionary whose keys were all removed is still one of the image's.
run 0 dict info "$dir/emptied.img"
expected='sub-dictionaries: 2
  1. content USERWORDS, representation BINARY, POS 0
     keys 0, entries 0
  2. content ORTHOGRAPHIC, representation BINARY, POS 0
     keys 1, entries 1'
[ "$(sed -n '/^sub-dictionaries/,$p' "$out")" = "$expected" ] || fail "emptied info: $(cat "$out")"
run 0 dict list "$dir/emptied.img"
[ "$(head -1 "$out")" = '"kept"' ] || fail "emptied list: $(cat "$out")"

run 0 dict info "$second"
grep -q '^scrambled:     yes$' "$out" || fail "scrambled info: $(cat "$out")"
# The scrambled image is unscrambled in the mapping only, never in the file.
cmp -s "$second" "$dir/second.copy" || fail "info changed the scrambled file"

run 0 dict list "$first"
expected='"baum"
    1. content USERWORDS, representation BINARY, POS 0, language "de"
       data (4 bytes): "Baum"
"haus"
    1. content USERWORDS, representation BINARY, POS 0, language "de"
       data (3 bytes): hex 00 01 ff
    2. content USERWORDS, representation BINARY, POS 0, language "de"
       data (4 bytes): "Haus"
"zug"
    1. content ORTHOGRAPHIC, representation SZ_STRING, POS 0, model ab 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ... (2 of 128 bytes not 0)
       data (4 bytes with its terminating 0): "Zug"'
[ "$(cat "$out")" = "$expected" ] || fail "list gave: $(cat "$out")"
run 0 dict list "$first" --limit 1
[ "$(grep -c '^"' "$out")" -eq 1 ] || fail "--limit 1 gave: $(cat "$out")"
run 0 dict list "$second"
grep -q 'data (12 bytes: each text with its 0, and a final 0): "house" "home"' "$out" ||
  fail "SZZ data: $(cat "$out")"

# First answer wins, in the order the images are given.
run 0 dict lookup "$first" "$second" haus
[ "$(head -1 "$out")" = "\"haus\": found in $first" ] || fail "lookup: $(cat "$out")"
[ "$(grep -c 'data' "$out")" -eq 2 ] || fail "lookup entries: $(cat "$out")"
run 0 dict lookup "$second" "$first" haus
[ "$(head -1 "$out")" = "\"haus\": found in $second" ] || fail "lookup: $(cat "$out")"
run 0 dict lookup "$first" "$second" only
grep -q "found in $second" "$out" || fail "lookup in the last: $(cat "$out")"
run 1 dict lookup "$first" "$second" nowhere
grep -q 'not found' "$out" || fail "not found: $(cat "$out")"

# Errors: the status word, its text and the file.
printf 'not an image at all, really' >"$dir/bad.img"
run 1 dict info "$dir/bad.img"
grep -q "0x801E0009.*bad.img" "$err" || fail "bad image: $(cat "$err")"
head -c 40 "$first" >"$dir/short.img"
run 1 dict list "$dir/short.img"
grep -q "0x801E0009.*short.img" "$err" || fail "cut image: $(cat "$err")"
run 1 dict info "$dir/none.img"
run 2 dict
run 2 dict list "$first" --limit
run 2 dict lookup "$first"
run 2 dict frobnicate "$first"

cli_done "vxtool dict"
