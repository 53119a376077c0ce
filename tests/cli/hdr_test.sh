#!/usr/bin/env bash
# vxtool hdr: build a header file from a text tree and block files, then
# print it, list its blocks and extract them again.
#   hdr_test.sh <path to vxtool> <project version>
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$@"

printf '<NAME>demo</NAME>\n<VOICE>\n  <RATE>22050</RATE>\n</VOICE>\n<DATABLOCK><BROKERSTRING>demo/a</BROKERSTRING></DATABLOCK>\n' >"$dir/tree.txt"
printf 'first block' >"$dir/a.bin"
head -c 70000 /dev/urandom >"$dir/b.bin"

run 0 hdr build "$dir/tree.txt" --block demo/a="$dir/a.bin" --block demo/b="$dir/b.bin" -o "$dir/x.hdr"
[ "$(head -c 2 "$dir/x.hdr" | od -An -tx1 | tr -d ' ')" = "fffe" ] || fail "no byte-order mark"

run 0 hdr print "$dir/x.hdr"
expected='NAME: demo
VOICE
...RATE: 22050
DATABLOCK
...BROKERSTRING: demo/a
...SIZE: 11
...OFFSET: 0
DATABLOCK
...BROKERSTRING: demo/b
...SIZE: 70000
...OFFSET: 11'
[ "$(cat "$dir/out")" = "$expected" ] || fail "print gave: $(cat "$dir/out")"

run 0 hdr blocks "$dir/x.hdr"
grep -Eq '^demo/a +0 +11$' "$dir/out" || fail "blocks: $(cat "$dir/out")"
grep -Eq '^demo/b +11 +70000$' "$dir/out" || fail "blocks: $(cat "$dir/out")"

run 0 hdr extract "$dir/x.hdr" demo/b -o "$dir/b.out"
cmp -s "$dir/b.bin" "$dir/b.out" || fail "extract -o differs from the block file"
run 0 hdr extract "$dir/x.hdr" demo/a
[ "$(cat "$dir/out")" = "first block" ] || fail "extract to stdout gave: $(cat "$dir/out")"

# Errors: the status word, its text and the file.
run 1 hdr extract "$dir/x.hdr" demo/none
grep -q '0x80220106 DATABLOCK NOT FOUND' "$dir/err" || fail "unknown block: $(cat "$dir/err")"
printf 'not a header' >"$dir/bad.hdr"
run 1 hdr print "$dir/bad.hdr"
grep -q "0x80220102 WRONG FILE FORMAT.*bad.hdr" "$dir/err" || fail "bad file: $(cat "$dir/err")"
# A DATABLOCK in the tree whose block file is not given.
run 1 hdr build "$dir/tree.txt" -o "$dir/y.hdr"
grep -q '0x80220106' "$dir/err" || fail "missing block: $(cat "$dir/err")"
[ -e "$dir/y.hdr" ] && fail "a failed build left a file"
run 2 hdr build "$dir/tree.txt"
run 2 hdr frobnicate

# File names are bytes: Latin-1 names (not UTF-8) for the header and a block.
latin="$dir/caf"$'\xe9'
cp "$dir/a.bin" "$latin.bin"
run 0 hdr build "$dir/tree.txt" --block demo/a="$latin.bin" -o "$latin.hdr"
[ -f "$latin.hdr" ] || fail "no header file under the Latin-1 name"
run 0 hdr extract "$latin.hdr" demo/a
[ "$(cat "$dir/out")" = "first block" ] || fail "extract from a Latin-1 name gave: $(cat "$dir/out")"
run 0 hdr blocks "$latin.hdr"
grep -Eq '^demo/a +0 +11$' "$dir/out" || fail "blocks of a Latin-1 name: $(cat "$dir/out")"

# A block name that holds the section marker cannot be written.
run 1 hdr build "$dir/tree.txt" --block demo/a="$dir/a.bin" --block "<BINARYDATA>=$dir/a.bin" -o "$dir/m.hdr"
grep -q '0x80220182' "$dir/err" || fail "marker in a block name: $(cat "$dir/err")"
[ -e "$dir/m.hdr" ] && fail "a refused build left a file"

# Tag text that is not well formed is refused with its file and line, and
# nothing is written.
while IFS='|' read -r text message; do
  printf "$text" >"$dir/bad.txt"
  run 1 hdr build "$dir/bad.txt" -o "$dir/refused.hdr"
  [ "$(cat "$dir/err")" = "vxtool hdr: $dir/bad.txt:$message" ] ||
    fail "tree '$text': $(cat "$dir/err")"
  [ -e "$dir/refused.hdr" ] && fail "tree '$text' left a file"
done <<'CASES'
<NAME>demo</NAME>\n<VOICE>\n<RATE>1</RATE>\n|2: <VOICE> is not closed
<NAME>demo</NAME>\n<A><B>x</A></B>\n|2: </A> does not close <B> of line 2
<NAME>demo</NAME>\nstray words\n|2: text outside any tag: stray words
<NAME>demo</NAME></NAME>\n|1: </NAME> closes no open tag
<NOTE>see <BINARYDATA></NOTE>\n|1: </NOTE> does not close <BINARYDATA> of line 1
<NAME>demo</NAME>\n<NAME\n|2: a '<' without its '>' on the same line
<NAME>a</NAME>\n<>x</>\n|2: not a tag: <>
CASES

# "-": a tree from standard input, a header to standard output, and a header
# read from standard input.
"$vxtool" hdr build - --block demo/a="$dir/a.bin" -o - <"$dir/tree.txt" >"$dir/piped.hdr" 2>"$err" ||
  fail "hdr build - -o -: $(cat "$err")"
"$vxtool" hdr print - <"$dir/piped.hdr" >"$out" 2>"$err" || fail "hdr print -: $(cat "$err")"
has "$out" "...BROKERSTRING: demo/a" "hdr print - of a piped build"
"$vxtool" hdr extract - demo/a -o - <"$dir/piped.hdr" >"$out" 2>"$err" || fail "hdr extract -: $(cat "$err")"
[ "$(cat "$out")" = "first block" ] || fail "hdr extract - -o -: $(cat "$out")"

cli_done "vxtool hdr"
