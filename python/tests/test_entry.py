"""Entry values: what the constructor infers, what it refuses, and that an
entry is immutable."""

import pytest

import vxcom02w as vx
from vxcom02w import Entry


@pytest.mark.parametrize("args, kwargs, want", [
    (("HH AH L OW",), {}, ("HH AH L OW", vx.CONTENT_ORTHOGRAPHIC, vx.REPR_SZ_STRING)),
    ((["h a", "h o"],), {}, (["h a", "h o"], vx.CONTENT_BROAD_NARROWS, vx.REPR_SZZ_STRING)),
    ((("h a",),), {}, (["h a"], vx.CONTENT_BROAD_NARROWS, vx.REPR_SZZ_STRING)),
    ((b"\x00\x01",), {}, (b"\x00\x01", vx.CONTENT_USERWORDS, vx.REPR_BINARY)),
    ((bytearray(b"ab"),), {}, (b"ab", vx.CONTENT_USERWORDS, vx.REPR_BINARY)),
    (("wide",), {"representation": vx.REPR_WSZ_STRING},
     ("wide", vx.CONTENT_ORTHOGRAPHIC, vx.REPR_WSZ_STRING)),
    (("x",), {"content": 7}, ("x", 7, vx.REPR_SZ_STRING)),
    ((b"raw",), {"representation": 9}, (b"raw", vx.CONTENT_ORTHOGRAPHIC, 9)),
])
def test_constructor_infers_representation_and_content(args, kwargs, want):
    e = Entry(*args, **kwargs)
    assert (e.data, e.content, e.representation) == want
    assert e.pos == vx.ANY and e.language is None and e.model is None and e.engine is None


@pytest.mark.parametrize("args, kwargs, error", [
    ((3,), {}, TypeError),
    (("a\0b",), {}, ValueError),
    ((["a", ""],), {}, ValueError),
    ((["a", "b\0"],), {}, ValueError),
    ((b"x",), {"representation": vx.REPR_SZ_STRING}, TypeError),
    (("x",), {"representation": vx.REPR_BINARY}, TypeError),
    (("x",), {"representation": vx.REPR_SZZ_STRING}, TypeError),
    (("x",), {"content": -1}, ValueError),
    (("x",), {"pos": 1 << 32}, ValueError),
    (("x",), {"pos": True}, ValueError),
    (("x",), {"language": "en\0"}, ValueError),
    (("x",), {"engine": b"tts"}, ValueError),
    (("x",), {"model": b"m" * 129}, ValueError),
    (("x",), {"model": "text"}, ValueError),
])
def test_constructor_refuses_what_the_library_cannot_hold(args, kwargs, error):
    with pytest.raises(error):
        Entry(*args, **kwargs)


def test_model_is_padded_as_the_text_form_reads_it():
    assert Entry("x", model=b"m1").model == b"m1\0" + b" " * 125
    assert Entry("x", model=b"m" * 128).model == b"m" * 128


def test_entries_are_immutable_values():
    e = Entry("a", language="en-US")
    with pytest.raises(AttributeError):
        e.data = "b"  # type: ignore[misc]
    assert e == Entry("a", language="en-US") and e != Entry("a", language="de-DE")
    assert hash(e) == hash(Entry("a", language="en-US"))
    assert e._replace(data="b") == Entry("b", language="en-US")
    with pytest.raises(TypeError):
        e._replace(data=b"not a string")
