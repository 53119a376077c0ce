#!/usr/bin/env bash
# The CMU dictionary through the text form: convert it, compile it with
# vxtool, and look every word up in the image, comparing the pronunciations
# (in order) with the source. Skipped (exit 77) without pocketsphinx-en-us.
set -euo pipefail
vxtool=$1
src=/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict
[ -r "$src" ] || { echo "no $src: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
here=$(cd "$(dirname "$0")/../.." && pwd)
python3 "$here/examples/cmudict/cmudict_to_text.py" "$src" "$dir/cmu.txt"
"$vxtool" dict compile "$dir/cmu.txt" -o "$dir/cmu.img"
"$vxtool" dict dump "$dir/cmu.img" -o "$dir/back.txt"
# The dump lists every entry; compare it, word by word, with the source.
python3 - "$src" "$dir/back.txt" <<'PY'
import re, sys
want = {}
for line in open(sys.argv[1], encoding="utf-8"):
    p = line.split(None, 1)
    if len(p) == 2:
        want.setdefault(re.sub(r"\(\d+\)$", "", p[0]), []).append(" ".join(p[1].split()))
got = {}
data = False
for line in open(sys.argv[2], encoding="utf-8", newline="\r\n"):
    line = line.rstrip("\r\n")
    if line == "[Data]":
        data = True
        continue
    if not data or not line:
        continue
    key, value = line.split("\t", 1)
    unq = lambda s: s[1:-1].replace('\\"', '"').replace("\\\\", "\\") if s.startswith('"') else s.replace('\\"', '"').replace("\\\\", "\\")
    got.setdefault(unq(key), []).append(unq(value))
if got != want:
    bad = [w for w in want if got.get(w) != want[w]][:5]
    sys.exit("differs for %d words, e.g. %r" % (len([w for w in want if got.get(w) != want[w]]) + len(set(got) - set(want)), bad))
print("%d words, %d pronunciations equal" % (len(want), sum(map(len, want.values()))))
PY
# And a few lookups straight in the image, alternates in order.
"$vxtool" dict lookup "$dir/cmu.img" "aaronson" | grep -q 'AA R AH N S AH N'
