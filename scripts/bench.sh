#!/usr/bin/env bash
# Runs every benchmark program of a build directory, then the Python
# package's benchmark (bench/python/bench.py) on that build, the command-line
# lookup against cdb and marisa (bench/lookup_cli.sh), and the compile pair:
# the whole process of `vxtool dict compile` against `cdb -c` (tinycdb) on the
# same keys and values, wall time (median of 3 runs) and peak resident memory
# (GNU time), for the CMU lexicon, its words eight times with numeric
# suffixes, and 100 000 and 1 000 000 generated lexicon-shaped words (the
# last two are the 10x linearity pair). `bench.sh DIR compile` runs the pair
# alone.
set -euo pipefail
dir=${1:-build-bench}
only=${2:-}
status=0
if [ "$only" != compile ]; then
  for b in "$dir"/bench/*_bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true || status=1
  done
  if [ -x "$dir/bench/python/c_lookup_walk" ]; then
    echo "== python (bench/python/bench.py)"
    python3 "$(dirname "$0")/../bench/python/bench.py" "$dir" || status=1
  fi
  # The command-line lookup against cdb and marisa (bench/lookup_cli.sh).
  if [ -x "$dir/tools/vxtool/vxtool" ]; then
    echo "== lookup_cli"
    "$(dirname "$0")/../bench/lookup_cli.sh" "$dir/tools/vxtool/vxtool" || status=1
  fi
fi

vxtool="$dir/tools/vxtool/vxtool"
gen="$dir/bench/lexicon_text"
if [ ! -x "$vxtool" ] || [ ! -x "$gen" ] || ! command -v cdb >/dev/null || [ ! -x /usr/bin/time ]; then
  echo "== compile pair skipped (needs vxtool, lexicon_text, cdb and /usr/bin/time)"
  exit $status
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "seconds kilobytes" of one run of a command (its output is discarded): the
# wall time from the clock in nanoseconds (GNU time gives hundredths), the
# peak resident memory from GNU time.
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>&1 || return 1
  end=$(date +%s%N)
  echo "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }') $(cat "$work/time")"
}
# The median of three runs: "seconds kilobytes".
median3() {
  local runs=()
  for _ in 1 2 3; do runs+=("$(measure "$@")") || return 1; done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}

echo "== compile pair: vxtool dict compile vs cdb -c (wall time, median of 3; peak RSS)"
printf '%-14s %9s %9s %9s %7s %10s %10s %7s\n' set entries vxtool cdb ratio "peak MB" "image MB" "peak/im"
declare -A seconds
for set in cmu cmu8 synth100000 synth1000000; do
  "$gen" "$set" "$work/$set.txt" "$work/$set.cdbin" || { status=1; continue; }
  entries=$(($(wc -l <"$work/$set.cdbin") - 1))
  read -r vx_s vx_kb < <(median3 "$vxtool" dict compile "$work/$set.txt" -o "$work/$set.img") ||
    { status=1; continue; }
  read -r cdb_s _ < <(median3 sh -c "cdb -c '$work/$set.cdb' <'$work/$set.cdbin'") ||
    { status=1; continue; }
  image=$(stat -c %s "$work/$set.img")
  seconds[$set]=$vx_s
  awk -v set="$set" -v n="$entries" -v a="$vx_s" -v b="$cdb_s" -v kb="$vx_kb" -v im="$image" \
    'BEGIN { printf "%-14s %9d %8.3fs %8.3fs %6.2fx %10.1f %10.1f %6.2fx\n",
             set, n, a, b, (b > 0 ? a / b : 0), kb / 1024, im / 1048576, kb * 1024 / im }'
  rm -f "$work/$set".*
done
if [ -n "${seconds[synth100000]:-}" ] && [ -n "${seconds[synth1000000]:-}" ]; then
  awk -v a="${seconds[synth100000]}" -v b="${seconds[synth1000000]}" \
    'BEGIN { printf "linearity: 10x the input (synth100000 -> synth1000000) took %.2fx the time\n",
             (a > 0 ? b / a : 0) }'
fi
exit $status
