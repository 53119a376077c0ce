#!/usr/bin/env bash
# Runs every benchmark program of a build directory.
set -euo pipefail
dir=${1:-build-bench}
status=0
for b in "$dir"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true || status=1
done
# The command-line lookup against cdb and marisa (bench/lookup_cli.sh).
if [ -x "$dir/tools/vxtool/vxtool" ]; then
  echo "== lookup_cli"
  "$(dirname "$0")/../bench/lookup_cli.sh" "$dir/tools/vxtool/vxtool" || status=1
fi
exit $status
