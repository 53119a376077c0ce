#!/usr/bin/env bash
# The commands the README shows run as written from the repository root:
# every "$ " example line, and the blocks that build a component. They run
# in a scratch directory that looks like the repository root (include/ and
# examples/ of the source tree, build/ the build tree of this vxtool), with
# vxtool on the PATH as the README says.
#   readme_test.sh <path to vxtool> <project version>
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$@"
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin=$(cd "$(dirname "$vxtool")/../.." && pwd)
readme=$src/README.md
root=$dir/root
mkdir -p "$root"
ln -s "$src/include" "$root/include"
ln -s "$src/examples" "$root/examples"
ln -s "$bin" "$root/build"
export PATH="$(dirname "$vxtool"):$PATH"

# The example lines, and the block after "Build it into a class directory D".
grep -E '^ +\$ ' "$readme" | sed -E 's/^ +\$ //' >"$dir/commands"
awk '/^Build it into a class directory D/ {on = 1; next}
     on && /^    [^ ]/ {sub(/^    /, ""); print; seen = 1; next}
     on && seen && /^$/ {exit}' "$readme" >>"$dir/commands"
[ "$(grep -c . "$dir/commands")" -ge 7 ] || fail "too few commands found: $(cat "$dir/commands")"
while read -r command; do
  (cd "$root" && eval "$command") >"$out" 2>"$err" || fail "README: '$command' failed: $(cat "$err")"
done <"$dir/commands"
has "$out" "1 of 1 modules loaded, opened and closed" "README: the component block ends in a check"

cli_done "the README's commands"
