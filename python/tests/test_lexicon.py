"""Lexicons against the C tools: text -> image -> Python -> text round trips
with vxtool's output, lookups, walks, changes, managers and character sets."""

import io
import os

import pytest

import vxcom02w as vx
from vxcom02w import Entry, Lexicon, Manager, VxError

from conftest import CLASSDIR, ROOT, cmu_words, vxtool

EN = dict(language="en-US", engine="tts/speak")
DE = dict(language="de-DE", engine="tts/speak", model=b"m1")


def sample_entries():
    """What the sample text holds, key by key in the image's order."""
    return [
        ("café", [Entry("K AE F EY", **EN)]),
        ("hello", [Entry("HH AH L OW", **EN), Entry("HH EH L OW", **EN)]),
        ("中文", [Entry("ZH OW NG W EH N", **EN)]),
        ("hallo", [Entry(["h a l o", "h a: l o"], **DE)]),
        ("blob", [Entry(b"\x01\x02\xff\x00", **DE)]),
    ]


def listed_keys(image):
    """The keys `vxtool dict list` shows, in its order."""
    lines = vxtool("dict", "list", image).decode("utf-8").splitlines()
    return [line[1:-1] for line in lines if line.startswith('"')]


@pytest.fixture
def image(tmp_path, sample_text):
    path = tmp_path / "sample.img"
    vxtool("dict", "compile", sample_text, "-o", path)
    return path


def test_image_from_vxtool_reads_as_the_text_says_and_writes_back_as_vxtool_dumps(image):
    with Lexicon.open(image) as lex:
        assert lex.read_only
        assert list(lex) == sample_entries()
        assert [w for w, _ in lex] == listed_keys(image)
        assert lex.to_text() == vxtool("dict", "dump", image)
        info = lex.info
        assert (info.name, info.description, info.character_set) == (
            "Sample", "Every representation, and keys of every width", None)
        assert (info.scrambled, info.keys, info.entries, len(lex)) == (False, 5, 6, 5)


def test_text_read_by_python_archives_to_the_image_vxtool_compiles(tmp_path, sample_text, image):
    with Lexicon.from_text(sample_text) as lex:
        assert not lex.read_only
        lex.save(tmp_path / "py.img")
        assert lex.to_text() == vxtool("dict", "dump", sample_text)
    assert (tmp_path / "py.img").read_bytes() == image.read_bytes()


def test_lookups_give_entries_newest_first_and_misses_raise_key_error(image):
    with Lexicon.open(image) as lex:
        assert lex["hello"] == sample_entries()[1][1]
        assert "中文" in lex and "nope" not in lex and 3 not in lex
        assert lex.get("nope") is None and lex.get("nope", []) == []
        with pytest.raises(KeyError):
            lex["nope"]
        # Filters narrow the sub-dictionaries asked.
        assert lex.lookup("hallo", content=vx.CONTENT_BROAD_NARROWS) == sample_entries()[3][1]
        with pytest.raises(KeyError):
            lex.lookup("hallo", language="en-US")
        assert lex.get("hello", language="en-US", engine="tts/speak") == lex["hello"]
        assert lex.get("blob", model=b"m1") == sample_entries()[4][1]


def test_cmu_dictionary_round_trips_through_the_c_tools(tmp_path, cmu_text):
    image = tmp_path / "cmu.img"
    vxtool("dict", "compile", cmu_text, "-o", image)
    want = cmu_words()
    with Lexicon.open(image) as lex:
        got = {}
        for word, entries in lex:
            assert all(e.language == "en-US" and e.representation == vx.REPR_SZ_STRING
                       for e in entries)
            got[word] = [e.data for e in entries]
        assert got == want
        assert lex["aaronson"] == [Entry("EH R AH N S AH N", language="en-US"),
                                   Entry("AA R AH N S AH N", language="en-US")]
        assert lex.to_text() == vxtool("dict", "dump", image)


def test_scrambled_image_opens_in_a_private_mapping_and_a_swapped_one_is_refused(tmp_path):
    lex = Lexicon()
    lex.add("tomato", Entry("T AH M AA T OW"))
    lex.save(tmp_path / "s.img", scramble=True)
    lex.save(tmp_path / "w.img", swap=True)
    scrambled = (tmp_path / "s.img").read_bytes()
    with Lexicon.open(tmp_path / "s.img") as ro:
        assert ro.info.scrambled and ro["tomato"] == [Entry("T AH M AA T OW")]
    assert (tmp_path / "s.img").read_bytes() == scrambled  # the file is left as it was
    with Lexicon.open(tmp_path / "s.img") as again:  # and opens again
        assert again["tomato"]
    with pytest.raises(VxError) as refused:
        Lexicon.open(tmp_path / "w.img")
    assert refused.value.name == "VX_EDCT_CORRUPT_BUFFER"
    with Lexicon.open(tmp_path / "s.img", writable=True) as copy:
        copy.add("potato", Entry("P AH T EY T OW"))
        assert [w for w, _ in copy] == ["potato", "tomato"]


def test_read_write_lexicon_changes(tmp_path):
    lex = Lexicon()
    lex.add("color", Entry("colour", language="en-GB"), [Entry("color", language="en-US")])
    lex.add("color", Entry("kolor", language="en-GB"))
    assert lex["color"] == [Entry("kolor", language="en-GB"), Entry("colour", language="en-GB"),
                            Entry("color", language="en-US")]
    lex.set_info(name="Spellings", description="test")
    lex.set_info(description=None)
    assert lex.info[:3] == ("Spellings", None, None)
    lex.remove("color")
    assert "color" not in lex and len(lex) == 0
    with pytest.raises(KeyError):
        lex.remove("color")
    with pytest.raises(TypeError):
        lex.add("x", "not an entry")  # type: ignore[arg-type]
    # Keys of every width, through an image and back.
    for word in ("x\U0001F600", "é", "a\udc80b"):
        lex.add(word, Entry(b"\x00"))
    lex.save(tmp_path / "keys.img")
    with Lexicon.open(tmp_path / "keys.img") as ro:
        assert sorted(w for w, _ in ro) == sorted(["x\U0001F600", "é", "a\udc80b"])
        assert all(ro[w] == [Entry(b"\x00")] for w in ("x\U0001F600", "é", "a\udc80b"))
    lex.close()
    lex.close()  # again: nothing
    with pytest.raises(ValueError):
        lex["x"]


def test_walk_holds_a_read_write_lexicon_until_it_ends_or_is_dropped():
    lex = Lexicon()
    for w in ("b", "a", "c"):
        lex.add(w, Entry(w))
    walk = iter(lex)
    assert next(walk)[0] == "a"
    with pytest.raises(VxError) as busy:
        lex.add("d", Entry("d"))
    assert busy.value.name == "VX_EDCT_ITERATOR_OPEN"
    with pytest.raises(VxError):
        lex.close()
    del walk
    lex.add("d", Entry("d"))
    assert list(lex.words()) == ["a", "b", "c", "d"]
    never_started = iter(lex)  # holds nothing until its first step
    lex.add("e", Entry("e"))
    del never_started
    lex.close()


def test_manager_says_which_lexicon_answered(tmp_path, image):
    user = Lexicon()
    user.add("hello", Entry("HH EH L OW UW"))
    system = Lexicon.open(image)
    with Manager([system]) as mgr:
        mgr.prepend(user)
        assert mgr.lexicons == [user, system]
        answer = mgr.lookup("hello")
        assert answer.lexicon is user and answer.entries == [Entry("HH EH L OW UW")]
        lexicon, entries = mgr["café"]
        assert lexicon is system and entries == sample_entries()[0][1]
        assert mgr.lookup("hallo", language="de-DE").lexicon is system
        mgr.promote(system)
        assert mgr["hello"].lexicon is system
        assert "nope" not in mgr and mgr.get("nope") is None and len(mgr) == 2
        with pytest.raises(KeyError):
            mgr["nope"]
        with pytest.raises(VxError) as held:
            system.close()
        assert held.value.name == "VX_EDCT_STILL_REGISTERED"
        with pytest.raises(VxError) as twice:
            mgr.append(user)
        assert twice.value.name == "VX_EDCT_ALREADY_REGISTERED"
        mgr.remove(user)
        with pytest.raises(VxError) as gone:
            mgr.remove(user)
        assert gone.value.name == "VX_EDCT_NOT_REGISTERED"
        user.close()
    system.close()  # the manager let it go


def test_character_set_through_the_converters_and_utf16_texts(tmp_path):
    source = os.path.join(ROOT, "examples", "dict", "loanwords_latin1.txt")
    with Lexicon.from_text(source) as lex:  # the converters that came with the library
        assert lex.info.character_set == "iso-8859-1"
        assert lex["crème brûlée"] == [Entry("K R EH M B R UW L EY", language="en-US")]
        assert lex.to_text() == vxtool("dict", "dump", source)
        assert lex.to_text(format="utf16le") == vxtool("dict", "dump", source, "--format",
                                                       "utf16le")
        lex.to_text(tmp_path / "back.txt")
        with open(tmp_path / "back16.txt", "wb") as f:
            lex.to_text(f, format="utf16le")
    assert (tmp_path / "back.txt").read_bytes() == vxtool("dict", "dump", source)
    with Lexicon.from_text(source, class_dir=CLASSDIR) as again:
        assert "naïve" in again
    # UTF-16 with a byte-order mark is read as such, without one as told.
    with Lexicon.from_text(tmp_path / "back16.txt", format="utf16le") as back:
        assert back["naïve"] == [Entry("N AY IY V", language="en-US")]
    text = "[Header]\nName = n\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n" \
           "Representation = EDCT_REPR_SZ_STRING\n[Data]\nnaïve\t\"N AY IY V\"\n"
    for encoding, fmt in (("utf-16-le", "utf16le"), ("utf-16-be", "utf16be")):
        with Lexicon.from_text(io.BytesIO(("\ufeff" + text).encode(encoding))) as marked:
            assert marked["naïve"] == [Entry("N AY IY V")]
        with Lexicon.from_text(io.BytesIO(text.encode(encoding)), format=fmt) as told:
            assert told["naïve"] == [Entry("N AY IY V")]
    # Without a converter for its character set the Latin-1 text is refused.
    empty = tmp_path / "empty"
    empty.mkdir()
    with pytest.raises(VxError) as refused:
        Lexicon.from_text(source, class_dir=empty)
    assert refused.value.status & 0x80000000
