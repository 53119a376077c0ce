#!/usr/bin/env bash
# vxtool trace, run as a user would, with chosen trace environments.
#   trace_test.sh <path to vxtool> <project version>
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$@"

# Nothing set: nothing traces, defaults shown, the library's own names asked.
run_env 0 -- trace
has "$out" "level mask   0x00" "defaults"
has "$out" "info mask    0x6B MODULE SUBMOD FUNC LINE LEVEL" "defaults"
has "$out" "standard error" "defaults"
has "$out" "EDCTSPI / Edctspi: dbg_SubModActive answers 0" "defaults"
has "$out" "HDRPARS / PARSER: dbg_SubModActive answers 0" "defaults"
has "$out" "inactive: VX_MODULES is not set" "defaults"
[ -s "$err" ] && fail "defaults wrote to stderr: $(cat "$err")"

# The README's example setting.
run_env 0 VX_MODULES=EDCTSPI VX_SUBMODULES=Edctspi VX_TRACELEVEL=FUNC "VX_LOGFILE=$dir/x.log" \
  -- trace EDCTSPI Edctspi
has "$out" "level mask   0x03 Err Func" "example"
has "$out" "VX_MODULES     \"EDCTSPI\"" "example"
has "$out" "EDCTSPI / Edctspi: dbg_SubModActive answers 1" "example"
has "$out" "active: VX_SUBMODULES contains the name" "example"
has "$out" "VX_LOGFILE     \"$dir/x.log\"" "example"
[ -e "$dir/x.log" ] && fail "vxtool trace created the log file"

# Keyword rules as the library reads them: "none" beats "full" in a filter,
# "full" beats "none" in the level, an empty VX_TRACEINFO shows no fields.
run_env 0 "VX_MODULES=full none" VX_SUBMODULES=full "VX_TRACELEVEL=none full" VX_TRACEINFO= \
  "VX_OUTPATH=$dir/" -- trace BROKER BROKER
has "$out" "level mask   0xFF Err Func 0 1 2" "keywords"
has "$out" "info mask    0x00" "keywords"
has "$out" "BROKER / BROKER: dbg_SubModActive answers 0" "keywords"
has "$out" "inactive: VX_MODULES contains \"none\"" "keywords"
has "$out" "active: VX_SUBMODULES contains \"full\"" "keywords"
has "$out" "capture      $dir/<submodule>_<function>_<variable>.out" "keywords"
has "$out" "replay       off" "keywords"

# A module filter that misses the submodule.
run_env 0 VX_MODULES=EDCTSPI VX_SUBMODULES=Edctspi -- trace EDCTSPI DctStrm
has "$out" "EDCTSPI / DctStrm: dbg_SubModActive answers 0" "submodule"
has "$out" "inactive: VX_SUBMODULES does not contain the name" "submodule"
hasnt "$out" "answers 1" "submodule"

run_env 2 -- trace EDCTSPI
has "$err" "vxtool trace: trace takes no arguments, or MODULE and SUBMODULE" "one name"
has "$err" "see 'vxtool trace --help'" "one name"
run_env 0 -- trace --help
has "$out" "usage: vxtool trace" "help"

cli_done "vxtool trace"
