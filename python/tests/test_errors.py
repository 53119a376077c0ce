"""Failing calls raise VxError with the status word, its public name from
vxstatus.h and the text of the family that made it, as vxtool shows them."""

import io
import os
import re

import pytest

import vxcom02w as vx
from vxcom02w import Entry, Lexicon, VxError

from conftest import ROOT, vxtool

BAD_CONTENT = b"[Header]\nName = n\n[SubHeader]\nContent = EDCT_CONTENT_BOGUS\n" \
              b"Representation = EDCT_REPR_SZ_STRING\n[Data]\na\tb\n"


def read_only(tmp_path):
    lex = Lexicon()
    lex.add("a", Entry("b"))
    lex.save(tmp_path / "a.img")
    return Lexicon.open(tmp_path / "a.img")


def truncated_image(tmp_path):
    lex = Lexicon()
    lex.add("a", Entry("b"))
    (tmp_path / "t.img").write_bytes(lex.image()[:30])
    return Lexicon.open(tmp_path / "t.img")


def overwritten_image(tmp_path):
    lex = Lexicon()
    lex.add("a", Entry("b"))
    image = bytearray(lex.image())
    image[24:] = b"\xee" * (len(image) - 24)  # everything after the top record
    (tmp_path / "o.img").write_bytes(bytes(image))
    return Lexicon.open(tmp_path / "o.img")


def unwritable_entry(_):
    lex = Lexicon()
    lex.add("a", Entry(b""))  # the text form has no empty data
    return lex.to_text()


def walked_while_closed(_):
    lex = Lexicon()
    lex.add("a", Entry("b"))
    walk = iter(lex)
    next(walk)
    return lex.close()


CASES = [
    ("an unknown keyword in a text",
     lambda _: Lexicon.from_text(io.BytesIO(BAD_CONTENT)), "VX_EDCT_UNKNOWN_FORMAT"),
    ("a stream format the library has not",
     lambda _: Lexicon().read_text(io.BytesIO(b""), format=7), "VX_EDCT_UNKNOWN_FORMAT"),
    ("an add to a read-only lexicon",
     lambda p: read_only(p).add("c", Entry("d")), "VX_EDCT_READ_ONLY"),
    ("an image shorter than it says", truncated_image, "VX_EDCT_CORRUPT_BUFFER"),
    ("an image with a part past its body", overwritten_image, "VX_SRVSPI_ARRAY_BUFFER_TOO_SMALL"),
    ("an entry the text form cannot carry", unwritable_entry, "VX_EDCT_INVALID_ENTRY_DATA"),
    ("a close while a walk is open", walked_while_closed, "VX_EDCT_ITERATOR_OPEN"),
]


@pytest.mark.parametrize("what, call, name", CASES, ids=[c[0] for c in CASES])
def test_failures_raise_the_library_word_by_its_public_name(tmp_path, what, call, name):
    with pytest.raises(VxError) as caught:
        call(tmp_path)
    error = caught.value
    assert error.name == name
    assert error.status == getattr(vx.status, name)
    # The text is the one vxtool status shows for the word.
    shown = vxtool("status", "0x%08X" % error.status).decode("utf-8")
    assert '"%s"' % error.text in shown
    assert ("0x%08X %s: %s" % (error.status, name, error.text.strip())) in str(error)
    assert isinstance(error, Exception)


def test_every_name_of_the_status_header_is_known_with_its_word():
    with open(os.path.join(ROOT, "include", "vxcom", "vxstatus.h"), encoding="utf-8") as f:
        header = dict(re.findall(r"#define (VX_\w+) \(\(vx_status\)0x([0-9A-F]{8})u\)", f.read()))
    assert len(header) > 50
    assert {name: int(word, 16) for name, word in header.items()} == \
        {name: word for word, name in vx.status.NAMES.items()}
    # A word the library does not name keeps its number and text.
    stranger = VxError(0x807F0086)
    assert stranger.name is None and "0x807F0086" in str(stranger)


def test_an_exception_in_a_stream_callback_reaches_the_caller(tmp_path):
    class Failing(io.RawIOBase):
        def readable(self):
            return True

        def read(self, n=-1):
            raise OSError("disk gone")

    with pytest.raises(OSError, match="disk gone"):
        Lexicon.from_text(Failing())

    class Full(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            raise OSError("disk full")

    lex = Lexicon()
    lex.add("a", Entry("b"))
    with pytest.raises(OSError, match="disk full"):
        lex.to_text(Full())
    with pytest.raises(TypeError):
        lex.to_text(io.StringIO())
    assert lex["a"] == [Entry("b")]  # the lexicon is still usable
    lex.close()
