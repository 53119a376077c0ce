# The checks the install tests share over the programs of examples/consumer,
# on top of tests/support/cli.sh (has, fail, $out, $err) and $major, the
# library's major version.
#
#   same_place <path> <path>      both name the same file or directory
#   class_dir_of <vxtool> <place> the class directory `vxtool --version` says
#                                 it uses, if it is of that place
#                                 ("installed", "build tree")
#   check_hello <program> <class dir> <library> <components dir> <label> [VAR=value...]
#       runs hello (with the variables): libvxcom02W.so.<major> resolves to
#       <library>, the greeter of <class dir> answers through the broker and,
#       where <components dir> is given, "Grüße" is converted to ISO-8859-1
#       by the converter component there.

same_place() { [ -n "$1" ] && [ "$(realpath -m "$1")" = "$(realpath -m "$2")" ]; }

class_dir_of() {
  "$1" --version | sed -n "s/^class directory: \(.*\) ($2)\$/\1/p"
}

check_hello() {
  local program=$1 classdir=$2 library=$3 components=$4 label=$5; shift 5
  local found
  found=$(env "$@" ldd "$program" | sed -n "s/^\s*libvxcom02W\.so\.$major => \(\S*\).*/\1/p")
  same_place "$found" "$library" || fail "$label: libvxcom02W resolves to '$found', not $library"
  env "$@" "$program" "$classdir" Ann ${components:+"$components"} >"$out" 2>"$err" ||
    fail "$label: exit $?: $(cat "$out" "$err")"
  has "$out" "Hello, Ann!" "$label"
  has "$out" "module loaded 1 time(s)" "$label"
  has "$out" "brk_InterfaceQuery id 7: 0x80150108" "$label"
  [ -z "$components" ] || has "$out" "iso-8859-1: 47 72 FC DF 65" "$label"
}
