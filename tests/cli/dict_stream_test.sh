#!/usr/bin/env bash
# vxtool dict compile and dump: a round trip, an ISO-8859-1 text with no
# --class (the build tree's converters), and an unreadable line.
set -euo pipefail
vxtool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '[Header]\nName = Demo\nCharacterSet = iso-8859-1\n[SubHeader]\nLanguage = fr\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\ncaf\xe9\t"k a f e"\n' > "$dir/latin1.txt"
"$vxtool" dict compile "$dir/latin1.txt" -o "$dir/d.img"
"$vxtool" dict lookup "$dir/d.img" "café" | grep -q '"k a f e"'
"$vxtool" dict dump "$dir/d.img" -o "$dir/back.txt"
grep -q $'^caf\xe9\t"k a f e"\r$' "$dir/back.txt"
"$vxtool" dict dump "$dir/back.txt" -o "$dir/again.txt"
cmp "$dir/back.txt" "$dir/again.txt"
"$vxtool" dict dump "$dir/d.img" --format utf16le -o "$dir/wide.txt"
"$vxtool" dict info "$dir/wide.txt" | grep -q 'entries: *1'
printf '[Header]\nName = x\n[SubHeader]\nContent = EDCT_CONTENT_USERWORDS\nRepresentation = EDCT_REPR_BINARY\n[Data]\nk\t01\nk\t0G\n' > "$dir/bad.txt"
if "$vxtool" dict compile "$dir/bad.txt" -o "$dir/bad.img" 2> "$dir/err"; then exit 1; fi
grep -q 'bad.txt:8' "$dir/err"
grep -q 'Unknown format' "$dir/err"
echo ok
