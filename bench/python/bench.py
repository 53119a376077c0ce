#!/usr/bin/env python3
"""The Python package against the C API and against a plain dict, in one run.

usage: bench.py BUILD_DIR [ROUNDS]

Builds the CMU dictionary of pocketsphinx-en-us into an image (through the
text form, as examples/cmudict does), then takes ROUNDS rounds (default 5)
of, in turn:
  - the C side (BUILD_DIR/bench/python/c_lookup_walk, the shared library's
    C API on the same image and the same words): a lookup of every word in a
    fixed random order, and a walk of the image with an iterator;
  - the same lookups and walk from Python (lex[word], for word, entries in
    lex), and the same lookups as the two bare foreign calls without
    building any Python values (what the calls alone cost);
  - a plain dict built from the same text: d[word] and d.items().
Prints the medians and their ratios. Figures vary with the machine's load;
the ratios, taken round by round on the same machine, are what counts.
"""

import ctypes
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def dict_from_text(path):
    """The text form's [Data] lines as {word: [pronunciation, ...]}."""
    unquote = lambda s: (s[1:-1] if s.startswith('"') else s).replace('\\"', '"').replace(
        "\\\\", "\\")
    words, data = {}, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line == "[Data]":
                data = True
            elif data and line:
                word, value = line.split("\t", 1)
                words.setdefault(unquote(word), []).append(unquote(value))
    return words


def timed(function, items):
    start = time.perf_counter()
    function(items)
    return (time.perf_counter() - start) * 1e9 / len(items)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    sys.path.insert(0, os.path.join(build, "python"))
    import vxcom02w
    from vxcom02w import _capi, lexicon

    if not os.path.exists(SOURCE):
        print("python: no %s (pocketsphinx-en-us): skipped" % SOURCE)
        return
    c_side = os.path.join(build, "bench", "python", "c_lookup_walk")
    with tempfile.TemporaryDirectory() as tmp:
        text, image, word_file = (os.path.join(tmp, n) for n in ("cmu.txt", "cmu.img", "words"))
        subprocess.run([sys.executable, os.path.join(ROOT, "examples", "cmudict",
                                                     "cmudict_to_text.py"), SOURCE, text],
                       check=True)
        with vxcom02w.Lexicon.from_text(text) as built:
            built.save(image)
        lex = vxcom02w.Lexicon.open(image)
        words = [w for w, _ in lex]
        random.Random(7).shuffle(words)
        with open(word_file, "w", encoding="utf-8") as f:
            f.write("".join(w + "\n" for w in words))
        plain = dict_from_text(text)
        info = lex.info

        handle = lex._handle
        entries, count, at_entries, at_count = lexicon._out_slots()

        def python_lookups(ws):
            for w in ws:
                lex[w]

        def bare_calls(ws):
            get, free = _capi.get_entry_data, _capi.free_entry_data
            for w in ws:
                get(handle, _capi.utf16_encode(w + "\0")[0], None, at_entries, at_count)
                free(handle, entries, count)

        def bare_walk(_):
            iterator = _capi.Handle()
            _capi.check(_capi.lib.edct_DctItOpen(_capi.NULL_HANDLE, handle, ctypes.byref(iterator)))
            key = ctypes.c_void_p()
            at_key = ctypes.byref(key)
            current, increment = _capi.it_current, _capi.it_increment
            while current(iterator, at_key, at_entries, at_count, None) == 0:
                increment(iterator)
            _capi.lib.edct_DctItClose(iterator)

        def python_walk(_):
            for _ in lex:
                pass

        def dict_lookups(ws):
            for w in ws:
                plain[w]

        def dict_walk(_):
            for _ in plain.items():
                pass

        figures = {k: [] for k in ("c_lookup", "c_walk", "py_lookup", "py_calls", "py_walk",
                                   "py_walk_calls", "dict_lookup", "dict_walk")}
        for _ in range(rounds):
            out = subprocess.run([c_side, image, word_file, "1"], check=True,
                                 capture_output=True, text=True).stdout.split()
            figures["c_lookup"].append(float(out[out.index("lookup_ns") + 1]))
            figures["c_walk"].append(float(out[out.index("walk_ns") + 1]))
            figures["py_lookup"].append(timed(python_lookups, words))
            figures["py_calls"].append(timed(bare_calls, words))
            figures["py_walk"].append(timed(python_walk, words))
            figures["py_walk_calls"].append(timed(bare_walk, words))
            figures["dict_lookup"].append(timed(dict_lookups, words))
            figures["dict_walk"].append(timed(dict_walk, words))
        m = {k: statistics.median(v) for k, v in figures.items()}
        load = os.getloadavg()[0]
        print("CMU dictionary: %d keys, %d entries; medians of %d rounds (load %.1f); %s" %
              (info.keys, info.entries, rounds, load, sys.version.split()[0]))
        row = "%-8s %-42s %9.0f ns   %-36s %9.0f ns   %6.2fx   %s"
        c_lookup, c_walk = "C edct_DctGetEntryData + Free", "C iterator Current + Increment"
        calls = "Python: the two foreign calls alone"
        for what, python, ours, baseline, theirs, note in [
                ("lookup", "Python lex[word]", "py_lookup", c_lookup, "c_lookup", "target <= 2.5x"),
                ("", calls, "py_calls", c_lookup, "c_lookup", "(what the calls cost)"),
                ("walk", "Python for word, entries in lex (per key)", "py_walk", c_walk, "c_walk",
                 "target <= 5x"),
                ("", calls, "py_walk_calls", c_walk, "c_walk", "(what the calls cost)"),
                ("dict", "Python lex[word]", "py_lookup", "dict d[word]", "dict_lookup",
                 "no target"),
                ("", "Python for word, entries in lex", "py_walk", "dict d.items()", "dict_walk",
                 "no target")]:
            print(row % (what, python, m[ours], baseline, m[theirs], m[ours] / m[theirs], note))
        lex.close()


if __name__ == "__main__":
    main()
