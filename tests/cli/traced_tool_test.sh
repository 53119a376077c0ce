#!/usr/bin/env bash
# The trace variables trace what vxtool does, as in any program that uses the
# library; vxtool trace, which only reports them, leaves the log file alone.
#   traced_tool_test.sh <path to vxtool> <project version>
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$@"

printf '<NAME>demo</NAME>\n' >"$dir/tree.txt"
"$vxtool" hdr build "$dir/tree.txt" -o "$dir/x.hdr" >/dev/null 2>"$dir/err" ||
  fail "hdr build: $(cat "$dir/err")"

# Reading the header file goes through hdrpars_ReadFileHeader, which traces.
VX_MODULES=HDRPARS VX_SUBMODULES=PARSER VX_TRACELEVEL=FUNC VX_LOGFILE="$dir/log" \
  "$vxtool" hdr print "$dir/x.hdr" >"$dir/out" 2>"$dir/err" || fail "traced hdr print failed"
grep -q "NAME: demo" "$dir/out" || fail "traced hdr print: $(cat "$dir/out")"
grep -q "HDRPARS" "$dir/log" 2>/dev/null || fail "no trace record in the log: $(cat "$dir/log" 2>&1)"

# Without the variables nothing is traced: standard error stays empty.
"$vxtool" hdr print "$dir/x.hdr" >"$dir/out" 2>"$dir/err" || fail "hdr print failed"
[ -s "$dir/err" ] && fail "untraced hdr print wrote to stderr: $(cat "$dir/err")"

# vxtool trace opens nothing: an existing log keeps its contents.
printf 'kept\n' >"$dir/old.log"
VX_MODULES=full VX_TRACELEVEL=FUNC VX_LOGFILE="$dir/old.log" "$vxtool" trace >/dev/null 2>&1 ||
  fail "vxtool trace failed"
[ "$(cat "$dir/old.log")" = "kept" ] || fail "vxtool trace changed the log: $(cat "$dir/old.log")"

cli_done "traced vxtool"
