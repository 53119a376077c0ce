#!/usr/bin/env bash
# Looks up 1000 words of the CMU pronouncing dictionary from the command
# line, in one run: vxtool dict lookup --keys (one process for all words)
# against the general-purpose tools a speech developer already has,
# `cdb -q` (one process per word, as cdb is used) and `marisa-lookup`
# reading the words on standard input (one process, keys only), and vxtool
# once per word, with /bin/true once per word for what starting a process
# costs. Prints milliseconds for the 1000
# words and microseconds per word. Baselines: tinycdb and marisa (Debian
# packages; scripts/deps.sh bench installs them).
#   bench/lookup_cli.sh [path to vxtool]
set -euo pipefail
vxtool=${1:-build-bench/tools/vxtool/vxtool}
src=/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict
here=$(cd "$(dirname "$0")/.." && pwd)
for tool in cdb marisa-build marisa-lookup python3 awk; do
  command -v "$tool" >/dev/null || { echo "lookup_cli: no $tool (scripts/deps.sh bench)"; exit 1; }
done
[ -x "$vxtool" ] || { echo "lookup_cli: no vxtool at $vxtool"; exit 1; }
[ -r "$src" ] || { echo "lookup_cli: no $src (pocketsphinx-en-us)"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# The image, the cdb database (one record per pronunciation) and the trie.
python3 "$here/examples/cmudict/cmudict_to_text.py" "$src" "$dir/cmu.txt"
"$vxtool" dict compile "$dir/cmu.txt" -o "$dir/cmu.img"
sed -E 's/\([0-9]+\) / /' "$src" | awk '{k=$1; $1=""; sub(/^ /,""); print k, $0}' >"$dir/records"
cdb -c -m "$dir/cmu.cdb" "$dir/records"
cut -d' ' -f1 "$dir/records" | sort -u >"$dir/keys"
marisa-build -o "$dir/cmu.marisa" "$dir/keys" 2>/dev/null
# 1000 words spread over the dictionary.
total=$(wc -l <"$dir/keys")
awk -v step=$((total / 1000)) 'NR % step == 0 && n < 1000 {print; n++}' "$dir/keys" >"$dir/words"
[ "$(wc -l <"$dir/words")" -eq 1000 ] || { echo "lookup_cli: not 1000 words"; exit 1; }

now() { date +%s%N; }
report() {  # report <label> <start ns> <end ns>
  local ms=$((($3 - $2) / 1000000))
  printf '%-48s %7d ms %9.1f us/word\n' "$1" "$ms" "$(awk -v ns=$(($3 - $2)) 'BEGIN {print ns / 1000 / 1000}')"
}

t0=$(now)
"$vxtool" dict lookup "$dir/cmu.img" --keys "$dir/words" --output tsv >"$dir/vx.out"
t1=$(now)
report "vxtool dict lookup --keys (1 process)" "$t0" "$t1"
t0=$(now)
marisa-lookup "$dir/cmu.marisa" <"$dir/words" >"$dir/marisa.out"
t1=$(now)
report "marisa-lookup on stdin (1 process, keys only)" "$t0" "$t1"
t0=$(now)
while read -r w; do cdb -q -m "$dir/cmu.cdb" "$w"; done <"$dir/words" >"$dir/cdb.out"
t1=$(now)
report "cdb -q (1000 processes)" "$t0" "$t1"
t0=$(now)
while read -r w; do "$vxtool" dict lookup "$dir/cmu.img" "$w"; done <"$dir/words" >/dev/null
t1=$(now)
report "vxtool dict lookup KEY (1000 processes)" "$t0" "$t1"

t0=$(now)
while read -r w; do /bin/true "$w"; done <"$dir/words"
t1=$(now)
report "/bin/true (1000 processes: starting them)" "$t0" "$t1"

# The answers agree: every word found, the same pronunciations in order.
cut -f1,7 "$dir/vx.out" | tr '\t' ' ' >"$dir/vx.pairs"
while read -r w; do cdb -q -m "$dir/cmu.cdb" "$w" | sed "s/^/$w /"; done <"$dir/words" >"$dir/cdb.pairs"
cmp -s "$dir/vx.pairs" "$dir/cdb.pairs" || { echo "lookup_cli: vxtool and cdb answer differently"; exit 1; }
[ "$(grep -c -v '^-1' "$dir/marisa.out")" -eq 1000 ] || { echo "lookup_cli: marisa misses"; exit 1; }
echo "answers: vxtool and cdb agree on $(wc -l <"$dir/vx.pairs") pronunciations of 1000 words"
