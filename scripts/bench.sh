#!/usr/bin/env bash
# Runs every benchmark program of a build directory, then the Python
# package's benchmark (bench/python/bench.py) on that build.
set -euo pipefail
dir=${1:-build-bench}
status=0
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
exit $status
