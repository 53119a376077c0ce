#!/usr/bin/env bash
# vxtool dict in scripts: "-" for standard input and output, many keys in
# one lookup, the tsv and json forms, keys only, line feeds in a dump, and
# info without the fields a dictionary does not have.
#   dict_script_test.sh <path to vxtool> <project version>
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$@"

printf '[Header]\nName = d\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\n"a\tb"\tx\nhello\t"HH AH L OW"\nhello\t"HH EH L OW"\nworld\t"W ER L D"\n' >"$dir/d.txt"
printf '[Header]\n[SubHeader]\nContent = EDCT_CONTENT_BROAD_NARROWS\nRepresentation = EDCT_REPR_SZZ_STRING\n[Data]\nlist\t//a b//c\n' >"$dir/l.txt"

# "-": a text from standard input, an image to standard output, and back.
"$vxtool" dict compile - -o - <"$dir/d.txt" >"$dir/d.img" 2>"$err" || fail "compile - -o -: $(cat "$err")"
run 0 dict compile "$dir/l.txt" -o "$dir/l.img"
"$vxtool" dict dump - <"$dir/d.img" >"$dir/back.txt" 2>"$err" || fail "dump -: $(cat "$err")"
has "$dir/back.txt" $'hello\t"HH AH L OW"\r' "dump of an image from standard input"
"$vxtool" dict info - <"$dir/d.txt" >"$out" 2>"$err" || fail "info -: $(cat "$err")"
has "$out" "entries:       4" "info of a text from standard input"

# Many keys in one process; a miss fails the lookup unless --ignore-missing.
printf 'hello\nnope\r\nworld\n' >"$dir/keys"
# exit | options | the output, its lines joined by '|'
while IFS=';' read -r want options expected; do
  # shellcheck disable=SC2086
  run "$want" dict lookup "$dir/d.img" "$dir/l.img" $options
  [ "$(tr '\n' '|' <"$out")" = "$expected" ] || fail "lookup $options: $(cat "$out")"
done <<CASES
1;--keys $dir/keys --output tsv;hello	ORTHOGRAPHIC	SZ_STRING	4294967295			HH AH L OW	$dir/d.img|hello	ORTHOGRAPHIC	SZ_STRING	4294967295			HH EH L OW	$dir/d.img|world	ORTHOGRAPHIC	SZ_STRING	4294967295			W ER L D	$dir/d.img|
0;--keys $dir/keys --output tsv --ignore-missing;hello	ORTHOGRAPHIC	SZ_STRING	4294967295			HH AH L OW	$dir/d.img|hello	ORTHOGRAPHIC	SZ_STRING	4294967295			HH EH L OW	$dir/d.img|world	ORTHOGRAPHIC	SZ_STRING	4294967295			W ER L D	$dir/d.img|
0;list --output tsv;list	BROAD_NARROWS	SZZ_STRING	4294967295			//a b//c	$dir/l.img|
0;list --output json;{"key":"list","content":"BROAD_NARROWS","representation":"SZZ_STRING","pos":4294967295,"language":null,"engine":null,"data":["a b","c"],"size":7,"image":"$dir/l.img"}|
1;nope --output json;{"key":"nope","found":false}|
CASES
run 1 dict lookup "$dir/d.img" --keys "$dir/keys"
has "$err" "1 of 3 key(s) not found" "lookup --keys: misses counted"
has "$out" '"world": found in' "lookup --keys: text form"
"$vxtool" dict lookup "$dir/d.img" --keys - --output json <"$dir/keys" >"$out" 2>"$err"
[ $? -eq 1 ] || fail "lookup --keys -: exit status"
lines "$out" 4 "lookup --keys - --output json"
has "$out" '{"key":"world","content":"ORTHOGRAPHIC","representation":"SZ_STRING","pos":4294967295,"language":null,"engine":null,"data":"W ER L D","size":9,"image":"' "json object"

# list and info in the other forms.
run 0 dict list "$dir/d.img" --keys-only
[ "$(cat "$out")" = $'a\tb\nhello\nworld' ] || fail "list --keys-only: $(cat "$out")"
run 0 dict list "$dir/d.img" --output tsv
lines "$out" 4 "list --output tsv"
# A tab in a key stays inside its field.
[ "$(head -1 "$out")" = "a\\tb	ORTHOGRAPHIC	SZ_STRING	4294967295			x	$dir/d.img" ] ||
  fail "list --output tsv: a tab in a key: $(head -1 "$out")"
run 0 dict info "$dir/d.img" --output json
[ "$(cat "$out")" = "{\"image\":\"$dir/d.img\",\"name\":\"d\",\"description\":null,\"character_set\":null,\"scrambled\":false,\"keys\":3,\"entries\":4,\"sub_dictionaries\":[{\"content\":\"ORTHOGRAPHIC\",\"representation\":\"SZ_STRING\",\"pos\":4294967295,\"language\":null,\"engine\":null,\"model\":false,\"keys\":3,\"entries\":4}]}" ] ||
  fail "info --output json: $(cat "$out")"
run 0 dict info "$dir/d.img" --output tsv
[ "$(head -1 "$out")" = "dictionary	d			plain	3	4	$dir/d.img" ] || fail "info --output tsv: $(cat "$out")"
# Fields the dictionary lacks are left out of the text form.
run 0 dict info "$dir/d.img"
hasnt "$out" "description:" "info: no empty description"
hasnt "$out" "character set:" "info: no empty character set"
has "$out" "name:          d" "info: the name"

# --lf: the dump with line feeds differs from the hand-written text only
# where the dump writes what the text did not (the writer's blank lines
# before sections; the text lists its keys in the order the dump does).
run 0 dict dump "$dir/d.img" --lf -o "$dir/lf.txt"
grep -q $'\r' "$dir/lf.txt" && fail "dump --lf wrote a carriage return"
[ "$(diff "$dir/d.txt" "$dir/lf.txt" | grep -c '^[<>] .')" -eq 0 ] ||
  fail "dump --lf: $(diff "$dir/d.txt" "$dir/lf.txt")"
run 0 dict dump "$dir/d.img" --lf --format utf16le -o "$dir/lf16.txt"
run 0 dict info "$dir/lf16.txt"
has "$out" "entries:       4" "dump --lf in UTF-16 reads back"
LC_ALL=C grep -q $'\r\x00' "$dir/lf16.txt" && fail "dump --lf --format utf16le wrote a carriage return"

# A text over 4 MB shows progress; in a file (no terminal) as whole lines,
# without the carriage return that rewrites a terminal's line.
{
  printf '[Header]\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\n'
  awk 'BEGIN { for (i = 0; i < 180000; i++) printf "key%d\t\"value number %d\"\n", i, i }'
} >"$dir/big.txt"
[ "$(wc -c <"$dir/big.txt")" -gt $((4 << 20)) ] || fail "big.txt is not over 4 MB"
run 0 dict compile "$dir/big.txt" -o "$dir/big.img"
has "$err" "vxtool dict: 180005 lines, 180000 entries" "progress of a big text"
LC_ALL=C grep -q $'\r' "$err" && fail "progress in a file holds a carriage return: $(od -c "$err" | head)"

# Options of other actions are wrong usage, with the hint.
while read -r args; do
  # shellcheck disable=SC2086
  run 2 dict $args
  has "$err" "see 'vxtool dict --help'" "dict $args"
done <<CASES
info $dir/d.img --keys-only
dump $dir/d.img --output json
lookup $dir/d.img --lenient hello
list $dir/d.img --lf
info $dir/d.img --output xml
lookup $dir/d.img
lookup - --keys -
CASES

cli_done "vxtool dict in scripts"
