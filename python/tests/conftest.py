"""Shared fixtures of the package's tests: the build's vxtool and demo class
directory (CTest passes them; run by hand, the default build directory
"build" of the tree is taken), a small lexicon text that has every
representation, and the CMU dictionary as a text."""

import os
import subprocess
import sys

import pytest

ROOT = os.environ.get("VX_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")
VXTOOL = os.environ.get("VX_VXTOOL") or os.path.join(BUILD, "tools", "vxtool", "vxtool")
CLASSDIR = os.environ.get("VX_EXAMPLE_CLASSDIR") or os.path.join(
    BUILD, "examples", "components", "classdir")
CMUDICT = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"

if "vxcom02w" not in sys.modules and not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(BUILD, "python"))

# Three sub-dictionaries with Language, Engine and Model; keys that an image
# keeps as UTF-8 and as UTF-16 (CJK), alternates under one key, quoted texts
# with blanks, a string list and binary data.
SAMPLE = """[Header]
Name = Sample
Description = Every representation, and keys of every width
[SubHeader]
Language = en-US
Engine = tts/speak
Content = EDCT_CONTENT_ORTHOGRAPHIC
Representation = EDCT_REPR_SZ_STRING
[Data]
hello\t"HH AH L OW"
hello\t"HH EH L OW"
caf\u00e9\t"K AE F EY"
\u4e2d\u6587\t"ZH OW NG W EH N"
[SubHeader]
Language = de-DE
Model = m1
Content = EDCT_CONTENT_BROAD_NARROWS
Representation = EDCT_REPR_SZZ_STRING
[Data]
hallo\t//h a l o//h a: l o
[SubHeader]
Content = EDCT_CONTENT_USERWORDS
Representation = EDCT_REPR_BINARY
[Data]
blob\t01 02 ff 00
"""


def vxtool(*args, check=True):
    """Runs the build's vxtool; its standard output as bytes."""
    done = subprocess.run([VXTOOL] + [os.fspath(a) for a in args], capture_output=True)
    if check and done.returncode != 0:
        raise AssertionError("vxtool %s: %s" % (" ".join(map(str, args)), done.stderr.decode()))
    return done.stdout


@pytest.fixture
def sample_text(tmp_path):
    path = tmp_path / "sample.txt"
    path.write_bytes(SAMPLE.encode("utf-8"))
    return path


def cmu_words():
    """The CMU dictionary as {word: [pronunciation, ...]}, alternates in order."""
    import re
    words = {}
    with open(CMUDICT, encoding="utf-8") as f:
        for line in f:
            parts = line.split(None, 1)
            if len(parts) == 2:
                words.setdefault(re.sub(r"\(\d+\)$", "", parts[0]), []).append(
                    " ".join(parts[1].split()))
    return words


@pytest.fixture(scope="session")
def cmu_text(tmp_path_factory):
    if not os.path.exists(CMUDICT):
        pytest.skip("no %s (pocketsphinx-en-us)" % CMUDICT)
    path = tmp_path_factory.mktemp("cmu") / "cmu.txt"
    subprocess.run([sys.executable, os.path.join(ROOT, "examples", "cmudict",
                                                 "cmudict_to_text.py"), CMUDICT, str(path)],
                   check=True)
    return path
