#!/usr/bin/env bash
# vxtool dict reading dictionary texts: every error names its cause and the
# line the cause stands in; compile and check refuse what the reader would
# take other than it looks (--lenient takes it, with warnings).
#   dict_text_test.sh <path to vxtool> <project version>
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$@"

sub='[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\n'
ortho="[Header]\n$sub"  # data lines start at line 6

# exit | arguments after the file | the message on stderr | the text (printf format)
while IFS='|' read -r want args message text; do
  [ -z "$want" ] && continue
  # shellcheck disable=SC2059  # the text is a printf format by design
  text=${text//@ORTHO@/$ortho}
  printf "${text//@SUB@/$sub}" >"$dir/t.txt"
  # shellcheck disable=SC2086  # the arguments split into their words
  run "$want" dict $args "$dir/t.txt" -o "$dir/t.img"
  if [ "$want" -ne 0 ] || [ -s "$err" ]; then
    has "$err" "$message" "$args: $message"
    grep -qE '\.: |  ' "$err" && fail "$args: a message with '.: ' or two blanks: $(cat "$err")"
  fi
  [ "$want" -ne 0 ] && [ -e "$dir/t.img" ] && fail "$args: an image was written: $message"
  rm -f "$dir/t.img"
done <<'CASES'
1|compile|t.txt:5: unknown Content value ORTHOGRAPHIC (the values are EDCT_CONTENT_BROAD_NARROWS|[Header]\nName = x\n[SubHeader]\nRepresentation = EDCT_REPR_SZ_STRING\nContent = ORTHOGRAPHIC\n[Data]\nk\tx\n
1|compile|t.txt:3: no Content line in this sub-header (0x801E0003 Unknown format specified|[Header]\nName = x\n[SubHeader]\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\nk\tx\n
1|compile|t.txt:4: unknown key Colour (0x801E0003 Unknown format specified|[Header]\nName = x\n\nColour = red\n
1|compile|t.txt:2: unknown key # made by hand: the text has no comments|[Header]\n# made by hand\n
1|compile --format utf8|t.txt:1: not a dictionary text: no [Header] line|Name = x\n[Header]\n
1|compile|t.txt:4: no converter for character set latin1 in |[Header]\nName = x\n\nCharacterSet = latin1\n@SUB@k\tx\n
1|compile|; available: iso-8859-1, iso-8859-15, windows-1252 (0x80150104|[Header]\nCharacterSet = latin1\n@SUB@k\tx\n
1|compile|t.txt:2: key Name has no value|[Header]\nName\n\n[Data]\n
1|compile|t.txt:7: not a hex byte: 0G|[Header]\n[SubHeader]\nContent = EDCT_CONTENT_USERWORDS\nRepresentation = EDCT_REPR_BINARY\n[Data]\nk\t01\nk\t0G\n
1|compile|t.txt:2: Content EDCT_CONTENT_USERWORDS does not take Representation EDCT_REPR_SZ_STRING|[Header]\n[SubHeader]\nContent = EDCT_CONTENT_USERWORDS\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\nk\tx\n
1|compile|t.txt:7: bytes that are not UTF-8, and the text names no CharacterSet|@ORTHO@ok\tx\ncaf\xe9\tx\n
1|compile|t.txt:6: a quote is not closed before the end of its line: the next line joins the text|@ORTHO@k\t"a b\nc\tx\n
1|compile|t.txt:7: key alone is alone on its line: the next line is taken as its value|@ORTHO@a\tx\nalone\n"v"\n
1|compile|t.txt:6: more fields than the data has: the key is "ice"|@ORTHO@ice cream\t"AY S K R IY M"\n
1|compile|t.txt:7: a line that starts with '#' is an entry of key "#", not a comment|@ORTHO@k\tx\n# a comment\n
1|compile|1 place(s) that the reader would read other than they look; --lenient takes them|@ORTHO@ice cream\t"AY S K R IY M"\n
0|compile --lenient|warning: |@ORTHO@ice cream\t"AY S K R IY M"\n
0|compile|-|@ORTHO@"ice cream"\t"AY S K R IY M"\n"#k"\tx\n\\#k2\tx\n
CASES

# dict check does only the reading: ok with the counts, or the findings.
while IFS='|' read -r want message text; do
  # shellcheck disable=SC2059
  printf "${text//@ORTHO@/$ortho}" >"$dir/c.txt"
  run "$want" dict check "$dir/c.txt"
  if [ "$want" -eq 0 ]; then has "$out" "$message" "check: $message"; else has "$err" "$message" "check: $message"; fi
done <<'CASES'
0|c.txt: ok, 2 keys, 3 entries|@ORTHO@k\tx\nk\ty\n"a b"\tz\n
1|c.txt:6: more fields than the data has|@ORTHO@ice cream\tx\n
1|c.txt:3: unknown key Colour|[Header]\nName = x\nColour = red\n
CASES
printf "$ortho"'ice cream\tx\n' >"$dir/c.txt"
run 0 dict check "$dir/c.txt" --lenient
has "$err" "warning: " "check --lenient"
run 2 dict check "$dir/c.txt" --scramble
has "$err" "--scramble and --swap is not an option of check" "check --scramble"

# Not a dictionary at all, and an image for the other byte order.
run 1 dict info /etc/passwd
has "$err" "/etc/passwd: not an image or a dictionary text" "info /etc/passwd"
printf "$ortho"'k\tx\n' >"$dir/s.txt"
for flags in "--swap" "--swap --scramble"; do
  # shellcheck disable=SC2086
  run 0 dict compile "$dir/s.txt" $flags -o "$dir/s.img"
  run 1 dict info "$dir/s.img"
  has "$err" "written for the other byte order" "info of a $flags image"
done

# A character the dump's character set cannot hold: compiled from UTF-16 (the
# character set does not govern it), the dump into windows-1252 names it.
utf16le() { local s=$1 i; for ((i = 0; i < ${#s}; i++)); do printf '%s\0' "${s:i:1}"; done; }
printf '\xff\xfe' >"$dir/w.txt"
utf16le $'[Header]\nCharacterSet = windows-1252\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\nk\tx\n' >>"$dir/w.txt"
printf '\x00\x01\t\x00x\x00\n\x00' >>"$dir/w.txt"  # the key U+0100
run 0 dict compile "$dir/w.txt" -o "$dir/w.img"
run 1 dict dump "$dir/w.img" -o "$dir/w.out"
has "$err" "character 0x0100 (Ā) cannot be written in windows-1252" "dump: unwritable character"

# A converter whose module does not load: the loader's reason follows.
mkdir -p "$dir/classes/shared/cs"
printf '<COMPTYPE>CHARSET</COMPTYPE><BROKERSTRING>latin9x</BROKERSTRING><NAME>n</NAME><DLL>missing.so</DLL><GETINTERFACE>Get</GETINTERFACE>\n' >"$dir/cs.txt"
run 0 hdr build "$dir/cs.txt" -o "$dir/classes/shared/cs/cs.hdr"
printf '[Header]\nCharacterSet = latin9x\n'"$sub"'k\tx\n' >"$dir/cs-text.txt"
run 1 dict compile "$dir/cs-text.txt" --class "$dir/classes" -o "$dir/cs.img"
has "$err" "0x80150106 COULD NOT LOAD THE REQUESTED MODULE: $dir/cs-text.txt:" "converter that does not load"
has "$err" "shared/cs/missing.so: cannot open shared object file" "converter that does not load: why"

cli_done "vxtool dict texts"
