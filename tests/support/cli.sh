# Shared pieces of the vxtool command-line tests (tests/cli/*_test.sh), which
# CTest runs as `bash <script> <path to vxtool> <project version>`. A script
# sources this file, calls cli_init "$@", runs its checks and ends with
# cli_done "<what was tested>".
#
#   run <status> <args...>                      vxtool <args>; output in $out, $err
#   run_env <status> <VAR=value...> -- <args...>  the same with extra variables
#   has <file> <text> <label>     the file contains the text
#   hasnt <file> <text> <label>   it does not
#   lines <file> <n> <label>      it has n lines
#   fail <message>                count a failed check
# $dir is a scratch directory removed at exit. The trace variables are unset,
# so no setting of the calling shell leaks into the checks.

set -u

cli_init() {
  vxtool=${1:?usage: <test script> <path to vxtool> <project version>}
  version=${2:?usage: <test script> <path to vxtool> <project version>}
  [ -x "$vxtool" ] || { echo "FAIL: no vxtool at $vxtool"; exit 1; }
  failures=0
  dir=$(mktemp -d)
  out=$dir/out
  err=$dir/err
  trap 'rm -rf "$dir"' EXIT
  unset VX_MODULES VX_SUBMODULES VX_TRACELEVEL VX_TRACEINFO VX_LOGFILE VX_OUTPATH VX_INPATH
}

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run() {
  local want=$1; shift
  "$vxtool" "$@" >"$out" 2>"$err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "vxtool $* exited $got, expected $want: $(cat "$err")"
}

run_env() {
  local want=$1; shift
  local vars=()
  while [ "$1" != "--" ]; do vars+=("$1"); shift; done
  shift
  env "${vars[@]}" "$vxtool" "$@" >"$out" 2>"$err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "${vars[*]} vxtool $* exited $got, expected $want: $(cat "$err")"
}

has() { grep -qF -- "$2" "$1" || fail "$3: no '$2' in: $(cat "$1")"; }
hasnt() { grep -qF -- "$2" "$1" && fail "$3: '$2' in: $(cat "$1")"; }
lines() { local n; n=$(wc -l <"$1"); [ "$n" -eq "$2" ] || fail "$3: $n lines, expected $2"; }

cli_done() {
  if [ "$failures" -ne 0 ]; then
    echo "$1: $failures check(s) failed"
    exit 1
  fi
  echo "$1: all checks passed"
}
