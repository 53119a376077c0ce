#!/usr/bin/env bash
# vxtool broker over the demo class directory (examples/components, built
# with the tool's own header writer) and over a broken one built here.
#   broker_test.sh <path to vxtool> <project version>
# VX_EXAMPLE_CLASSDIR names the demo class directory of the build.
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli.sh" || exit 1
cli_init "$@"
demo=${VX_EXAMPLE_CLASSDIR:?VX_EXAMPLE_CLASSDIR is not set}
[ -f "$demo/tts/speak.hdr" ] || { echo "FAIL: no demo class directory at $demo"; exit 1; }
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/examples/components/classdir

# ---- list --------------------------------------------------------------------------
run 0 broker list "$demo"
# Engines in the platform's sorted order, each with its module; then each
# engine's add-ons (inline first, then the files, depth first), then shared.
grep -n -E '^  (ASRENGINE|TTSENGINE) ' "$out" >"$dir/engines"
lines "$dir/engines" 2 "list: engines"
has "$dir/engines" "ASRENGINE  asr/minimal    Minimal engine  1.0      asr/minimal.so" "list: asr engine"
grep -q 'TTSENGINE  tts/speak .* 2\.1 .* tts/speak\.so$' "$out" || fail "list: tts engine: $(cat "$out")"
[ "$(grep -o -E '^  [^ ]+' "$out" | grep -E 'voice|letters|tts/voices|inline' | head -4 | tr -d ' ' | tr '\n' ' ')" \
  = "(inline tts/voices/anna.hdr tts/voices/de/clara.hdr tts/voices/en/bert.hdr " ] ||
  fail "list: add-on order: $(cat "$out")"
grep -q '^  (inline in tts/speak.hdr)  SPELLER  tts/speak/letters .* tts/speak.so (the engine.s)$' "$out" ||
  fail "list: inline add-on: $(cat "$out")"
grep -q '^  tts/voices/en/bert.hdr  *VOICE  *voice/bert  *Bert  *en-US  *7  *1.0  *tts/speak.so (the engine.s)$' "$out" ||
  fail "list: voice at depth: $(cat "$out")"
grep -q '^  asr/grammars/digits.dat .* asr/minimal/grammar/digits .* - (no DLL)$' "$out" ||
  fail "list: *.dat add-on: $(cat "$out")"
has "$out" "shared add-ons (6):" "list: shared"
grep -q '^  shared/charset/iso-8859-1.hdr  *CHARSET  *iso-8859-1 .* shared/charset/libvxcharset.so$' "$out" ||
  fail "list: converter: $(cat "$out")"
grep -q '^  shared/lexica/de/de.hdr  *LEXICON  *lexicon/de  *Deutsches Lexikon  *de-DE  *9 ' "$out" ||
  fail "list: shared lexicon: $(cat "$out")"
has "$out" "skipped files (0):" "list: nothing skipped"

run 0 broker list "$demo" --engine TTS/SPEAK
hasnt "$out" "asr/minimal" "list --engine: other engine"
has "$out" "add-ons of tts/speak (4):" "list --engine"
run 1 broker list "$demo" --engine nope
has "$err" "0x80150103" "list: unknown engine"

# ---- resolve --------------------------------------------------------------------------
run 0 broker resolve "$demo" --engine tts/speak --lang en-US voice/def
[ "$(head -1 "$out")" = "voice/bert" ] || fail "resolve voice/def: $(cat "$out")"
grep -q '^  voice/clara .* other language: not a candidate$' "$out" || fail "resolve: language: $(cat "$out")"
has "$out" "voice/bert won: the highest priority, 7, of 2 candidates" "resolve: why"
hasnt "$out" "shared" "resolve: the engine had candidates"

# Shared add-ons only: the engine's pass found none.
run 0 broker resolve "$demo" --engine tts/speak lexicon/def
[ "$(head -1 "$out")" = "lexicon/de" ] || fail "resolve lexicon/def: $(cat "$out")"
has "$out" "the engine's add-ons had no candidate, so the shared ones were searched" "resolve: pass 2"
has "$out" "of any LANGUAGE (the object has no default language)" "resolve: no language"
run 0 broker resolve "$demo" --lang en-US lexicon/def
[ "$(head -1 "$out")" = "lexicon/en/full" ] || fail "resolve lexicon/def en-US: $(cat "$out")"
grep -q '^  lexicon/en/common .* lower than the best so far$\|^  lexicon/en/common .* best so far$' "$out" ||
  fail "resolve: common listed: $(cat "$out")"

run 0 broker resolve "$demo" --engine tts/speak VOICE/ANNA
[ "$(head -1 "$out")" = "voice/anna" ] || fail "resolve exact: $(cat "$out")"
has "$out" "exact name, found among the add-ons of tts/speak" "resolve exact"
run 0 broker resolve "$demo" --engine tts/speak tts/speak
[ "$(cat "$out")" = "tts/speak
the object's engine" ] || fail "resolve engine: $(cat "$out")"
run 1 broker resolve "$demo" voice/def
has "$out" "voice/def resolves to nothing" "resolve: engine add-ons unreachable without engine"

# ---- tag, data, query --------------------------------------------------------------------
run 0 broker tag "$demo" tts/speak VERSION
[ "$(cat "$out")" = "2.1" ] || fail "tag VERSION: $(cat "$out")"
run 0 broker tag "$demo" voice/def PITCH --engine tts/speak
[ "$(cat "$out")" = "120" ] || fail "tag of /def: $(cat "$out")"
# Any engine answers, not only the object's own.
run 0 broker tag "$demo" asr/minimal NAME --engine tts/speak
[ "$(cat "$out")" = "Minimal engine" ] || fail "tag of another engine: $(cat "$out")"
run 0 broker tag "$demo" lexicon/de:data SIZE
[ "$(cat "$out")" = "$(wc -c <"$src/shared/lexica/de/de.lex")" ] || fail "tag in a DATABLOCK: $(cat "$out")"
run 1 broker tag "$demo" tts/speak PITCH
has "$err" "0x80150109 TAG COULD NOT BE FOUND" "tag: missing"

run 0 broker data "$demo" lexicon/def
cmp -s "$out" "$src/shared/lexica/de/de.lex" || fail "data lexicon/def: $(cat "$out")"
run 0 broker data "$demo" --engine asr/minimal asr/minimal/model/en:data -o "$dir/model.out"
cmp -s "$dir/model.out" "$src/asr/models/en/model.bin" || fail "data -o differs"
run 0 broker data "$demo" lexicon/def -o -
cmp -s "$out" "$src/shared/lexica/de/de.lex" || fail "data -o -: $(cat "$out")"
run 1 broker data "$demo" lexicon/de:nope
has "$err" "0x80220106 DATABLOCK NOT FOUND" "data: no such block"
run 1 broker data "$demo" tts/speak/letters --engine tts/speak
has "$err" "0x80150101" "data of an inline add-on"

run 0 broker query "$demo" tts/speak 1
has "$out" "object on engine tts/speak" "query: object on BS"
grep -q '^module .*/tts/speak.so$' "$out" || fail "query: module: $(cat "$out")"
grep -q '^class-open succeeded: class handle 0x[0-9a-f]* tag 1$' "$out" || fail "query: class-open: $(cat "$out")"
grep -q '^interface 1: 0x[0-9a-f]*$' "$out" || fail "query: pointer: $(cat "$out")"
has "$out" "released" "query: release"
# The voice runs in the engine's module, opened on the engine given.
run 0 broker query "$demo" voice/def 0x1 --engine tts/speak
has "$out" "chosen voice/bert" "query /def"
# A converter: no engine, no class-open, its table for id 0.
run 0 broker query "$demo" ISO-8859-1 0
has "$out" "object without engine" "query converter"
has "$out" "class-open succeeded: class handle null (no class-open, or it left it empty)" "query converter"
run 1 broker query "$demo" tts/speak 9
has "$err" "0x80150108 INTERFACE COULD NOT BE FOUND" "query: refused id"
run 1 broker query "$demo" lexicon/de 1
has "$err" "0x80150109" "query: no DLL"
run 2 broker query "$demo" tts/speak one
run 2 broker frobnicate "$demo"
run 2 broker list

# ---- a broken class directory -----------------------------------------------------------
b=$dir/broken
hdr() {  # hdr <relative path> <tag text>
  mkdir -p "$(dirname "$b/$1")"
  printf '%s\n' "$2" >"$dir/tree.txt"
  "$vxtool" hdr build "$dir/tree.txt" -o "$b/$1" || fail "cannot build $1"
}
engine() { printf '<COMPTYPE>%s</COMPTYPE><BROKERSTRING>%s</BROKERSTRING><NAME>%s</NAME><DLL>%s</DLL><GETINTERFACE>SpeakGetInterface</GETINTERFACE>' "$@"; }
addon() { printf '<COMPTYPE>X</COMPTYPE><BROKERSTRING>%s</BROKERSTRING><NAME>n</NAME><PRIORITY>%s</PRIORITY>%s' "$@"; }
hdr eng/eng.hdr "$(engine ASRENGINE eng Engine eng.so)"
cp "$demo/tts/speak.so" "$b/eng/eng.so"
hdr eng2/eng2.hdr "$(engine FXENGINE ENG Shadowed eng2.so)"
hdr esc/esc.hdr "$(engine TTSENGINE esc Escaper ../../eng/eng.so)"
hdr up/up.hdr "$(engine TTSENGINE up Climber ../eng/eng.so)"
hdr gone/gone.hdr "$(engine TTSENGINE gone Gone missing.so)"
mkdir -p "$b/bad" && printf 'not a header' >"$b/bad/bad.hdr"
hdr eng/sub/other.hdr "$(addon other 1 '<ENGINE>someone-else</ENGINE>')"
hdr eng/sub/dup1.hdr "$(addon dup 1 '')"
hdr eng/sub/dup2.hdr "$(addon dup 2 '')"
hdr eng/sub/nobs.hdr '<COMPTYPE>X</COMPTYPE><NAME>n</NAME>'
hdr shared/lexicon.hdr '<COMPTYPE>LEXICON</COMPTYPE><BROKERSTRING>loose</BROKERSTRING><NAME>n</NAME>'
hdr shared/t/a.hdr "$(addon tie/a 5 '')"
hdr shared/t/b.hdr "$(addon tie/b 5 '')"
hdr shared/n/x.hdr "$(addon neg/x -1 '')"
hdr shared/n/y.hdr "$(addon neg/y 100 '')"
hdr shared/e/voice.hdr "$(addon sharedvoice 0 '<DLL>ENGINE</DLL><GETINTERFACE>VoiceGetInterface</GETINTERFACE>')"

run 0 broker list "$b"
grep -q '^  bad/bad.hdr: 0x80220102 WRONG FILE FORMAT$' "$out" || fail "broken: unreadable: $(cat "$out")"
grep -q '^  shared/lexicon.hdr: 0x80150101 INVALID COMPONENT (offered as an engine' "$out" ||
  fail "broken: file directly in shared: $(cat "$out")"
has "$out" 'eng/sub/other.hdr: its ENGINE "someone-else" does not name the engine eng' "broken: ENGINE filter"
has "$out" "eng/sub/dup2.hdr: the broker string dup is taken by an add-on found earlier (add-ons of eng)" "broken: duplicate"
has "$out" "eng/sub/nobs.hdr: 0x80150102 FILE HAS NO BROKERSTRING" "broken: no broker string"
grep -q '^  FXENGINE  *ENG  *Shadowed .*(not reachable: an engine listed earlier has this broker string)$' "$out" ||
  fail "broken: shadowed engine: $(cat "$out")"
grep -q '^  TTSENGINE  esc .*(0x80150101 INVALID COMPONENT: DLL value ../../eng/eng.so is refused: it leads out of the class directory)$' "$out" ||
  fail "broken: escaping DLL: $(cat "$out")"
grep -q '^  TTSENGINE  gone .* gone/missing.so (missing: no such file)$' "$out" ||
  fail "broken: missing module: $(cat "$out")"
grep -q '^  shared/e/voice.hdr .* ENGINE (the module of the querying object.s engine)$' "$out" ||
  fail "broken: shared ENGINE add-on: $(cat "$out")"
has "$out" "skipped files (5):" "broken: skip count"

run 0 broker resolve "$b" tie/def
[ "$(head -1 "$out")" = "tie/b" ] || fail "tie: $(cat "$out")"
has "$out" "tie/b won: the highest priority, 5, of 2 candidates; tie/a has the same priority and the later of equal priorities wins" "tie: why"
run 0 broker resolve "$b" neg/def
[ "$(head -1 "$out")" = "neg/x" ] || fail "negative priority: $(cat "$out")"
grep -q '^  neg/x  *priority 4294967295 (-1) ' "$out" || fail "negative priority shown: $(cat "$out")"

run 1 broker query "$b" esc 1
has "$err" "0x80150101" "query: DLL leaving the directory"
run 0 broker query "$b" up 1
has "$out" "module $b/up/../eng/eng.so" "query: DLL with a .. step inside the directory"
run 1 broker query "$b" gone 1
has "$err" "0x80150106 COULD NOT LOAD THE REQUESTED MODULE" "query: missing module"
has "$err" "gone/missing.so: cannot open shared object file" "query: missing module"
run 1 broker query "$b" sharedvoice 1
has "$err" "0x80150182" "query: shared ENGINE add-on without engine"
run 0 broker query "$b" sharedvoice 1 --engine eng
has "$out" "released" "query: shared ENGINE add-on on an engine"
# A header whose path is 4096 bytes long cannot be opened: it is listed as skipped.
t=$dir/long
deep=$t/eng
while [ ${#deep} -lt 3800 ]; do deep=$deep/$(printf 'd%.0s' $(seq 250)); done
mkdir -p "$deep" && cp "$b/eng/eng.hdr" "$t/eng/eng.hdr"
long=$(printf 'l%.0s' $(seq $((4096 - ${#deep} - 1 - 4)))).hdr
(cd "$deep" && cp "$b/eng/sub/dup1.hdr" "$long") || fail "cannot write the long path"
run 0 broker list "$t"
has "$out" "skipped files (1):" "long path: skip count"
grep -q '^  eng/d.*/l*\.hdr: the path is longer than the 4095 bytes a path may have$' "$out" ||
  fail "long path: $(cat "$out")"

# A directory that does not exist is a mistake, for every subcommand.
for form in "list" "resolve X" "tag X NAME" "data X" "query X 1"; do
  set -- $form
  run 1 broker "$1" "$dir/none" "${@:2}"
  [ "$(cat "$err")" = "vxtool broker: $dir/none: no such directory" ] ||
    fail "broker $form on a missing directory: $(cat "$err")"
  [ -s "$out" ] && fail "broker $form on a missing directory printed: $(cat "$out")"
done

# An engine's broker string resolves to the engine, as query opens it.
run 0 broker resolve "$demo" TTS/SPEAK
[ "$(head -1 "$out")" = "tts/speak" ] || fail "resolve of an engine: $(cat "$out")"
has "$out" "an engine" "resolve of an engine"

# ---- why a module does not load ----------------------------------------------------------
# One engine per way a load fails, with the test component modules; the
# reason follows the status on the error line.
modules=${VX_TEST_COMPONENT_DIR:?VX_TEST_COMPONENT_DIR is not set}
f=$dir/failing
fhdr() {  # fhdr <engine> <module file> [<entry point>]
  mkdir -p "$f/$1"
  printf '<COMPTYPE>ASRENGINE</COMPTYPE><BROKERSTRING>%s</BROKERSTRING><NAME>n</NAME><DLL>%s</DLL><GETINTERFACE>%s</GETINTERFACE>\n' \
    "$1" "$2" "${3:-EngineGetInterface}" >"$dir/tree.txt"
  "$vxtool" hdr build "$dir/tree.txt" -o "$f/$1/$1.hdr" || fail "cannot build $1"
}
fhdr ok ok.so && cp "$modules/tc_engine.so" "$f/ok/ok.so"
fhdr entry entry.so && cp "$modules/tc_fail_entry.so" "$f/entry/entry.so"
fhdr open open.so && cp "$modules/tc_fail_open.so" "$f/open/open.so"
fhdr symbol symbol.so && cp "$modules/tc_missing_symbol.so" "$f/symbol/symbol.so"
fhdr absent absent.so
fhdr text text.so && printf 'not a library\n' >"$f/text/text.so"
fhdr dir dir.so && mkdir -p "$f/dir/dir.so"
fhdr name ok2.so Nope && cp "$modules/tc_engine.so" "$f/name/ok2.so"
while IFS='|' read -r engine reason; do
  run 1 broker query "$f" "$engine" 1
  has "$err" "0x80150106 COULD NOT LOAD THE REQUESTED MODULE: interface 1 of $engine: " "load $engine"
  grep -qE -- "$reason" "$err" || fail "load $engine: no '$reason' in: $(cat "$err")"
  lines "$err" 1 "load $engine"
done <<'CASES'
entry|the entry point EngineGetInterface of entry/entry.so failed for id 0: 0x8
open|the class-open of open/open.so failed: 0x8
symbol|symbol/symbol.so: undefined symbol: 
absent|absent/absent.so: cannot open shared object file: No such file or directory
text|text/text.so: (invalid ELF header|file too short)
name|name/ok2.so has no function Nope \(the entry point GETINTERFACE names\)
CASES
# The trace line names the missing function too.
run_env 1 VX_MODULES=BROKER VX_SUBMODULES=BROKER VX_TRACELEVEL=ERR "VX_LOGFILE=$dir/load.log" -- \
  broker query "$f" name 1
has "$dir/load.log" "Interface function pointer = NULL, the module has no function Nope" "trace: entry point"
run 0 broker query "$f" ok 1

# check: every module in a process of its own, also one that crashes in its
# entry point and one whose entry point never returns (killed at the limit).
fhdr crash crash.so && cp "$modules/tc_crash_entry.so" "$f/crash/crash.so"
fhdr hang hang.so && cp "$modules/tc_hang_entry.so" "$f/hang/hang.so"
run 1 broker check "$f" --timeout 2
while IFS='|' read -r result engine reason; do
  grep -qE -- "^$result +$engine \(engine\)${reason:+: }$reason" "$out" ||
    fail "check $engine: no '$result $engine $reason' in: $(cat "$out")"
done <<'CASES'
ok|ok|
FAILED|entry|0x80150106 COULD NOT LOAD THE REQUESTED MODULE: the entry point EngineGetInterface of entry/entry.so failed for id 0
FAILED|open|.*the class-open of open/open.so failed: 0x8
FAILED|symbol|.*symbol/symbol.so: undefined symbol: vx_test_function_nobody_defines
FAILED|absent|.*cannot open shared object file
FAILED|crash|crashed: its check process ended (by signal|without an answer)
FAILED|hang|did not return within 2 s \(its check process was killed\)
CASES
has "$out" "1 of 10 modules loaded, opened and closed" "check: the count"
run 0 broker check "$demo"
has "$out" "ok      tts/speak (engine)" "check demo: engine"
has "$out" "ok      voice/bert (add-on of tts/speak)" "check demo: add-on in the engine's module"
has "$out" "ok      iso-8859-1 (shared add-on)" "check demo: converter"
has "$out" "-       lexicon/de (shared add-on): no module (no DLL)" "check demo: data only"
run 2 broker check "$demo" --timeout 0
has "$err" "--timeout takes seconds" "check --timeout 0"

# inspect: everything of one component, wherever the catalogue holds it.
run 0 broker inspect "$demo" voice/bert
while read -r line; do
  has "$out" "$line" "inspect voice/bert"
done <<'LINES'
  kind       add-on of tts/speak
  header     tts/voices/en/bert.hdr
  module     tts/speak.so (the engine's)
  PITCH: 120
data blocks (0):
LINES
run 0 broker inspect "$demo" LEXICON/DE
grep -qE '^  data +79 bytes$' "$out" || fail "inspect: data block: $(cat "$out")"
run 0 broker inspect "$demo" tts/speak
has "$out" "  ...BROKERSTRING: tts/speak/letters" "inspect: the inline add-on's tags"
has "$out" "  its own, searched first (4):" "inspect: the engine's add-ons"
has "$out" "  shared (6):" "inspect: the shared add-ons"
run 0 broker inspect "$f" absent
has "$out" "  module     absent/absent.so (missing: no such file)" "inspect: missing module"
run 1 broker inspect "$demo" nope
has "$err" "0x80150104" "inspect: unknown name"

# list in the forms for programs: one line a component.
run 0 broker list "$demo" --output tsv
[ "$(grep -c . "$out")" -eq 14 ] || fail "list --output tsv: $(cat "$out")"
grep -q $'^tts/speak\ttts/voices/en/bert.hdr\tVOICE\tvoice/bert\tBert\ten-US\t7\t1.0\ttts/speak.so (the engine.s)$' "$out" ||
  fail "list --output tsv: voice: $(cat "$out")"
grep -q $'^engine\tTTSENGINE\ttts/speak\tSpeak\t2.1\ttts/speak.so$' "$out" || fail "list --output tsv: engine: $(cat "$out")"
run 0 broker list "$demo" --output json
has "$out" '{"section":"shared","header":"shared/lexica/de/de.hdr","type":"LEXICON","broker_string":"lexicon/de","name":"Deutsches Lexikon","language":"de-DE","priority":"9","version":"1.0","module":"- (no DLL)"}' "list --output json"
run 0 broker list "$b" --output json
has "$out" '{"section":"skipped","path":"bad/bad.hdr","reason":"0x80220102 WRONG FILE FORMAT"}' "list --output json: skipped"
run 2 broker resolve "$demo" --output json x
has "$err" "unknown option '--output'" "--output belongs to list"

run 0 broker list "$f"
grep -q '^  ASRENGINE  absent .* absent/absent.so (missing: no such file)$' "$out" ||
  fail "list: missing module file: $(cat "$out")"
grep -q '^  ASRENGINE  dir .* dir/dir.so (not a file)$' "$out" || fail "list: module not a file: $(cat "$out")"
grep -q '^  ASRENGINE  ok .* ok/ok.so$' "$out" || fail "list: module there: $(cat "$out")"

cli_done "vxtool broker"
