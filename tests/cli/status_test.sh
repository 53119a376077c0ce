#!/usr/bin/env bash
# vxtool status and the tool's own options, run as a user would.
#   status_test.sh <path to vxtool> <project version>
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$@"

run 0 status 0x801E0086
has "$out" "module     30 Exception dictionary" "edct word"
has "$out" 'message    " allocation problem (out of memory?)."' "edct word"
has "$out" "code       general 6 NoMemory" "edct word"
has "$out" "submodule  0 EDCTSPI" "edct word"
has "$out" "severity   error" "edct word"
[ -s "$err" ] && fail "edct word wrote to stderr: $(cat "$err")"

run 0 status 0x80150105
has "$out" '"COULD NOT READ REQUESTED DATA"' "broker word"
has "$out" "module     21 Broker SPI" "broker word"
has "$out" "code       own 5 DataRead" "broker word"

# Without 0x, lower case, fewer digits; a success word of the Service SPI;
# a debug word (no family texts: the general function explains it).
run 0 status 10201 80090001
has "$out" "0x00010201" "short word"
has "$out" "severity   success" "short word"
has "$out" "submodule  2 array" "short word"
has "$out" 'message    "Unknown error"' "short word"
has "$out" "module     9 Debug SPI" "debug word"
has "$out" 'message    "Unknown error. This Error is not a general error."' "debug word"

# Bad words: one line on stderr naming the word, exit 2, good words still shown.
for bad in zz 0x "" 123456789 0x1G -0x1 -2147483649 VX_NO_SUCH_NAME -; do
  run 2 status "$bad"
  lines "$err" 1 "bad word '$bad'"
  has "$err" "'$bad'" "bad word '$bad'"
  [ -s "$out" ] && fail "bad word '$bad' printed: $(cat "$out")"
done
run 2 status 0x801E0086 nothex 0x80220102
lines "$err" 1 "mixed words"
has "$out" '"WRONG FILE FORMAT"' "mixed words"
has "$out" "0x801E0086" "mixed words"

# The same word by its public name (any case, VX_ optional) and as the
# signed decimal a trace line prints; the name is shown with the word. -1 is
# the word 0xFFFFFFFF.
while read -r form word name; do
  run 0 status "$form"
  has "$out" "$word" "status $form"
  if [ "$name" != "-" ]; then has "$out" "name       $name" "status $form"; fi
done <<'CASES'
VX_EDCT_NOT_FOUND 0x801E0000 VX_EDCT_NOT_FOUND
brk_module_load 0x80150106 VX_BRK_MODULE_LOAD
-2146107130 0x80150106 VX_BRK_MODULE_LOAD
-2145517568 0x801E0000 VX_EDCT_NOT_FOUND
-2147483648 0x80000000 -
-1 0xFFFFFFFF -
CASES

run 2 status
has "$err" "vxtool status: no status word given" "no words"
has "$err" "see 'vxtool status --help'" "no words"
run 0 status --help
has "$out" "usage: vxtool status WORD..." "status --help"

run 0 --help
has "$out" "usage: vxtool <command>" "--help"
has "$out" "status" "--help"
run 0 --version
[ "$(head -n 1 "$out")" = "vxtool $version" ] || fail "--version: first line '$(head -n 1 "$out")'"
run 2 no-such-command
has "$err" "unknown command 'no-such-command'" "unknown command"
run 2

cli_done "vxtool status"
