#!/usr/bin/env bash
# vxtool: output that cannot be written is an error. Every subcommand's
# standard output goes once to the full device and once to a closed
# descriptor; each must exit 1 with the system's message. An extract into a
# file that cannot take the bytes (-o /dev/full) must say so too.
#   output_test.sh <path to vxtool> <project version> <path to write_dict_images>
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$@"
[ -c /dev/full ] || { echo "FAIL: /dev/full is not the full device"; exit 1; }

# into <exit status> <full|closed> <args...>: vxtool with its standard output
# on the full device or closed; stderr in $err.
into() {
  local want=$1 target=$2; shift 2
  if [ "$target" = full ]; then
    "$vxtool" "$@" >/dev/full 2>"$err"
  else
    "$vxtool" "$@" >&- 2>"$err"
  fi
  local got=$?
  [ "$got" -eq "$want" ] || fail "vxtool $* >$target exited $got, expected $want: $(cat "$err")"
}

printf '<NAME>demo</NAME>\n<DATABLOCK><BROKERSTRING>demo/a</BROKERSTRING></DATABLOCK>\n' >"$dir/tree.txt"
head -c 70000 /dev/urandom >"$dir/a.bin"
printf 'small' >"$dir/s.bin"
run 0 hdr build "$dir/tree.txt" --block demo/a="$dir/a.bin" -o "$dir/x.hdr"
run 0 hdr build "$dir/tree.txt" --block demo/a="$dir/s.bin" -o "$dir/s.hdr"
"${3:?usage: output_test.sh <vxtool> <version> <write_dict_images>}" "$dir" ||
  fail "write_dict_images"
# A class directory with one shared add-on and its data block.
printf '<COMPTYPE>X</COMPTYPE><BROKERSTRING>x</BROKERSTRING><NAME>x</NAME>\n' >"$dir/addon.txt"
mkdir -p "$dir/cls/shared/x"
run 0 hdr build "$dir/addon.txt" --block data="$dir/a.bin" -o "$dir/cls/shared/x/a.hdr"

full='cannot write standard output: No space left on device'
closed='cannot write standard output: Bad file descriptor'
commands=(
  "--help" "--version" "status --help" "status 0x801E0086" "trace" "trace EDCTSPI Edctspi"
  "hdr --help" "hdr print $dir/x.hdr" "hdr blocks $dir/x.hdr" "hdr extract $dir/x.hdr demo/a"
  "hdr extract $dir/s.hdr demo/a" "dict --help" "dict info $dir/first.img"
  "dict list $dir/first.img" "dict lookup $dir/first.img haus"
  "broker --help" "broker list $dir/cls" "broker resolve $dir/cls x" "broker tag $dir/cls x NAME"
  "broker data $dir/cls x"
)
for c in "${commands[@]}"; do
  read -r -a args <<<"$c"
  into 1 full "${args[@]}"
  has "$err" "$full" "vxtool $c >/dev/full"
  into 1 closed "${args[@]}"
  has "$err" "$closed" "vxtool $c >&-"
done

# The large block fails while it is written, the small one only when the
# file is closed; both say so.
for f in x s; do
  run 1 hdr extract "$dir/$f.hdr" demo/a -o /dev/full
  has "$err" 'vxtool hdr: cannot write /dev/full: No space left on device' "extract $f -o /dev/full"
done
run 1 broker data "$dir/cls" x -o /dev/full
has "$err" 'vxtool broker: cannot write /dev/full: No space left on device' "broker data -o /dev/full"

# A command that failed already keeps its status; the output error is still told.
into 2 full status 0x1 not-a-word
has "$err" "$full" "status with a bad word >/dev/full"
# Written output is still a success, with nothing on stderr.
run 0 status 0x801E0086
lines "$err" 0 "status to a file"

cli_done "vxtool output"
