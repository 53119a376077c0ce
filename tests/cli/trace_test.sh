#!/usr/bin/env bash
# vxtool trace, run as a user would, with chosen trace environments.
#   trace_test.sh <path to vxtool> <project version>
set -u
vxtool=${1:?usage: trace_test.sh <vxtool> <version>}
[ -x "$vxtool" ] || { echo "FAIL: no vxtool at $vxtool"; exit 1; }
failures=0
out=$(mktemp) err=$(mktemp) dir=$(mktemp -d)
trap 'rm -rf "$out" "$err" "$dir"' EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run <expected exit status> <VAR=value...> -- <args...>: a clean trace
# environment plus the given variables; output in $out and $err.
run() {
  local want=$1; shift
  local vars=()
  while [ "$1" != "--" ]; do vars+=("$1"); shift; done
  shift
  env -u VX_MODULES -u VX_SUBMODULES -u VX_TRACELEVEL -u VX_TRACEINFO -u VX_LOGFILE \
    -u VX_OUTPATH -u VX_INPATH "${vars[@]}" "$vxtool" "$@" >"$out" 2>"$err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "vxtool $* exited $got, expected $want"
}
has() { grep -qF -- "$2" "$1" || fail "$3: no '$2' in: $(cat "$1")"; }
hasnt() { grep -qF -- "$2" "$1" && fail "$3: '$2' in: $(cat "$1")"; }

# Nothing set: nothing traces, defaults shown, the library's own names asked.
run 0 -- trace
has "$out" "level mask   0x00" "defaults"
has "$out" "info mask    0x6B MODULE SUBMOD FUNC LINE LEVEL" "defaults"
has "$out" "standard error" "defaults"
has "$out" "EDCTSPI / Edctspi: dbg_SubModActive answers 0" "defaults"
has "$out" "HDRPARS / PARSER: dbg_SubModActive answers 0" "defaults"
has "$out" "inactive: VX_MODULES is not set" "defaults"
[ -s "$err" ] && fail "defaults wrote to stderr: $(cat "$err")"

# The README's example setting.
run 0 VX_MODULES=EDCTSPI VX_SUBMODULES=Edctspi VX_TRACELEVEL=FUNC "VX_LOGFILE=$dir/x.log" \
  -- trace EDCTSPI Edctspi
has "$out" "level mask   0x03 Err Func" "example"
has "$out" "VX_MODULES     \"EDCTSPI\"" "example"
has "$out" "EDCTSPI / Edctspi: dbg_SubModActive answers 1" "example"
has "$out" "active: VX_SUBMODULES contains the name" "example"
has "$out" "VX_LOGFILE     \"$dir/x.log\"" "example"
[ -e "$dir/x.log" ] && fail "vxtool trace created the log file"

# Keyword rules as the library reads them: "none" beats "full" in a filter,
# "full" beats "none" in the level, an empty VX_TRACEINFO shows no fields.
run 0 "VX_MODULES=full none" VX_SUBMODULES=full "VX_TRACELEVEL=none full" VX_TRACEINFO= \
  "VX_OUTPATH=$dir/" -- trace BROKER BROKER
has "$out" "level mask   0xFF Err Func 0 1 2" "keywords"
has "$out" "info mask    0x00" "keywords"
has "$out" "BROKER / BROKER: dbg_SubModActive answers 0" "keywords"
has "$out" "inactive: VX_MODULES contains \"none\"" "keywords"
has "$out" "active: VX_SUBMODULES contains \"full\"" "keywords"
has "$out" "capture      $dir/<submodule>_<function>_<variable>.out" "keywords"
has "$out" "replay       off" "keywords"

# A module filter that misses the submodule.
run 0 VX_MODULES=EDCTSPI VX_SUBMODULES=Edctspi -- trace EDCTSPI DctStrm
has "$out" "EDCTSPI / DctStrm: dbg_SubModActive answers 0" "submodule"
has "$out" "inactive: VX_SUBMODULES does not contain the name" "submodule"
hasnt "$out" "answers 1" "submodule"

run 2 -- trace EDCTSPI
has "$err" "usage: vxtool trace [MODULE SUBMODULE]" "one name"
run 0 -- trace --help
has "$out" "usage: vxtool trace" "help"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "vxtool trace: all checks passed"
