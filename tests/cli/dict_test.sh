#!/usr/bin/env bash
# vxtool dict: describe, list and look up dictionary images written by the
# library (write_dict_images), each mapped and opened read-only in place.
#   dict_test.sh <path to vxtool> <project version> <path to write_dict_images>
set -u
vxtool=${1:?usage: dict_test.sh <vxtool> <version> <write_dict_images>}
writer=${3:?usage: dict_test.sh <vxtool> <version> <write_dict_images>}
[ -x "$vxtool" ] || { echo "FAIL: no vxtool at $vxtool"; exit 1; }
failures=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run() {
  local want=$1; shift
  "$vxtool" "$@" >"$dir/out" 2>"$dir/err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "vxtool $* exited $got, expected $want: $(cat "$dir/err")"
}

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
[ "$(cat "$dir/out")" = "$expected" ] || fail "info gave: $(cat "$dir/out")"

# A sub-dictionary whose keys were all removed is still one of the image's.
run 0 dict info "$dir/emptied.img"
expected='sub-dictionaries: 2
  1. content USERWORDS, representation BINARY, POS 0
     keys 0, entries 0
  2. content ORTHOGRAPHIC, representation BINARY, POS 0
     keys 1, entries 1'
[ "$(sed -n '/^sub-dictionaries/,$p' "$dir/out")" = "$expected" ] || fail "emptied info: $(cat "$dir/out")"
run 0 dict list "$dir/emptied.img"
[ "$(head -1 "$dir/out")" = '"kept"' ] || fail "emptied list: $(cat "$dir/out")"

run 0 dict info "$second"
grep -q '^scrambled:     yes$' "$dir/out" || fail "scrambled info: $(cat "$dir/out")"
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
       data (4 bytes): "Zug"'
[ "$(cat "$dir/out")" = "$expected" ] || fail "list gave: $(cat "$dir/out")"
run 0 dict list "$first" --limit 1
[ "$(grep -c '^"' "$dir/out")" -eq 1 ] || fail "--limit 1 gave: $(cat "$dir/out")"
run 0 dict list "$second"
grep -q 'data (12 bytes): "house" "home"' "$dir/out" || fail "SZZ data: $(cat "$dir/out")"

# First answer wins, in the order the images are given.
run 0 dict lookup "$first" "$second" haus
[ "$(head -1 "$dir/out")" = "\"haus\": found in $first" ] || fail "lookup: $(cat "$dir/out")"
[ "$(grep -c 'data' "$dir/out")" -eq 2 ] || fail "lookup entries: $(cat "$dir/out")"
run 0 dict lookup "$second" "$first" haus
[ "$(head -1 "$dir/out")" = "\"haus\": found in $second" ] || fail "lookup: $(cat "$dir/out")"
run 0 dict lookup "$first" "$second" only
grep -q "found in $second" "$dir/out" || fail "lookup in the last: $(cat "$dir/out")"
run 1 dict lookup "$first" "$second" nowhere
grep -q 'not found' "$dir/out" || fail "not found: $(cat "$dir/out")"

# Errors: the status word, its text and the file.
printf 'not an image at all, really' >"$dir/bad.img"
run 1 dict info "$dir/bad.img"
grep -q "0x801E0009.*bad.img" "$dir/err" || fail "bad image: $(cat "$dir/err")"
head -c 40 "$first" >"$dir/short.img"
run 1 dict list "$dir/short.img"
grep -q "0x801E0009.*short.img" "$dir/err" || fail "cut image: $(cat "$dir/err")"
run 1 dict info "$dir/none.img"
run 2 dict
run 2 dict list "$first" --limit
run 2 dict lookup "$first"
run 2 dict frobnicate "$first"

[ "$failures" -eq 0 ] && echo "vxtool dict: all checks passed"
exit $((failures > 0))
