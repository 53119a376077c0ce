#!/usr/bin/env bash
# Help and usage of every vxtool command listed by `vxtool --help`: its
# --help (also after other arguments, and as `vxtool help CMD`) prints its
# usage on standard output and exits 0; a wrong usage prints one line that
# says what is wrong and the hint where the usage is, on standard error, and
# exits 2.
#   help_test.sh <path to vxtool> <project version>
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$@"

run 0 --help
has "$out" "usage: vxtool <command>" "--help"
cp "$out" "$dir/main_help"
commands=$(sed -n '/^commands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' "$dir/main_help")
[ -n "$commands" ] || fail "--help lists no commands: $(cat "$dir/main_help")"
for alias in -h help; do
  run 0 "$alias"
  cmp -s "$out" "$dir/main_help" || fail "vxtool $alias differs from vxtool --help"
done

for cmd in $commands; do
  run 0 "$cmd" --help
  head -n 1 "$out" | grep -q "^usage: vxtool $cmd\b" ||
    fail "$cmd --help does not start with its usage: $(head -n 1 "$out")"
  [ -s "$err" ] && fail "$cmd --help wrote to stderr: $(cat "$err")"
  cp "$out" "$dir/help_$cmd"
  for form in "$cmd -h" "help $cmd" "$cmd some-argument --help" "$cmd some-argument other --help"; do
    # shellcheck disable=SC2086  # the forms split into their words
    run 0 $form
    cmp -s "$out" "$dir/help_$cmd" || fail "vxtool $form differs from vxtool $cmd --help"
  done

  # An option no command knows is a wrong usage.
  run 2 "$cmd" --no-such-option
  lines "$err" 2 "$cmd --no-such-option"
  has "$err" "vxtool $cmd: unknown option '--no-such-option'" "$cmd --no-such-option"
  [ "$(tail -n 1 "$err")" = "see 'vxtool $cmd --help'" ] ||
    fail "$cmd --no-such-option: no hint: $(cat "$err")"
  [ -s "$out" ] && fail "$cmd --no-such-option printed on stdout: $(cat "$out")"
done

# Wrong usage of the tool itself: what is wrong, and the hint.
while IFS='|' read -r form message; do
  # shellcheck disable=SC2086
  run 2 $form
  lines "$err" 2 "vxtool $form"
  has "$err" "vxtool: $message" "vxtool $form"
  [ "$(tail -n 1 "$err")" = "see 'vxtool --help'" ] || fail "vxtool $form: no hint: $(cat "$err")"
  [ -s "$out" ] && fail "vxtool $form printed on stdout: $(cat "$out")"
done <<'CASES'
|no command given
no-such-command|unknown command 'no-such-command'
help no-such-command|unknown command 'no-such-command'
help status extra|help takes one command
--version extra|--version takes no arguments
CASES

# `vxtool help help` is the tool's help.
run 0 help help
cmp -s "$out" "$dir/main_help" || fail "vxtool help help differs from vxtool --help"

cli_done "vxtool help and usage"
