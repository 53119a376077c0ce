#!/usr/bin/env python3
"""Turns the CMU pronouncing dictionary (word PHONES, alternates as word(2))
into a dictionary text stream: one ORTHOGRAPHIC entry per pronunciation, the
phones as a narrow string, alternates as further lines under the same key, in
the file's order (a lookup returns them in that order).

usage: cmudict_to_text.py CMUDICT OUT.txt
"""
import re
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as src, open(sys.argv[2], "w", encoding="utf-8",
                                                           newline="\n") as out:
        out.write("[Header]\nName = CMU pronouncing dictionary\n"
                  "[SubHeader]\nLanguage = en-US\n"
                  "Content = EDCT_CONTENT_ORTHOGRAPHIC\n"
                  "Representation = EDCT_REPR_SZ_STRING\n[Data]\n")
        # A word's alternates need not follow it in the file ("aaronson's"
        # sorts between "aaronson" and "aaronson(2)"); the lines of one key
        # are written together so that they keep their order.
        words = {}
        for line in src:
            parts = line.split(None, 1)
            if len(parts) == 2:
                word = re.sub(r"\(\d+\)$", "", parts[0])
                words.setdefault(word, []).append(" ".join(parts[1].split()))
        escape = lambda s: s.replace("\\", "\\\\").replace('"', '\\"')
        for word, pronunciations in words.items():
            for phones in pronunciations:
                # Quoted as the stream writer does: the phones hold blanks.
                out.write('%s\t"%s"\n' % (escape(word), escape(phones)))


if __name__ == "__main__":
    main()
