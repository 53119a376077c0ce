"""The broker over the demo class directory, against vxtool broker's answers
on the same directory."""

import gc

import pytest

from vxcom02w import ClassDirectory, VxError

from conftest import CLASSDIR, vxtool


@pytest.fixture
def classes():
    with ClassDirectory(CLASSDIR) as c:
        yield c


# (name, engine, language): every kind of answer, and "/def" names whose
# winner is found among the engine's add-ons, among the shared ones as the
# engine has no candidate, and without an engine.
RESOLUTIONS = [
    ("voice/def", "tts/speak", "en-US"),
    ("voice/def", "tts/speak", "de-DE"),
    ("voice/def", "tts/speak", None),
    ("lexicon/def", "tts/speak", "de-DE"),
    ("lexicon/def", None, "en-US"),
    ("voice/anna", "tts/speak", None),
    ("lexicon/en/full", None, None),
    ("tts/speak", "tts/speak", None),
]


@pytest.mark.parametrize("name, engine, language", RESOLUTIONS)
def test_resolve_gives_the_component_and_the_reasons_vxtool_shows(classes, name, engine, language):
    args = ["broker", "resolve", CLASSDIR, name]
    if engine:
        args += ["--engine", engine]
    if language:
        args += ["--lang", language]
    shown = vxtool(*args).decode("utf-8").splitlines()
    chosen = classes.resolve(name, engine=engine, language=language)
    assert str(chosen) == shown[0]
    assert chosen.reasons == shown[1:]
    assert chosen.by_default == name.endswith("/def")


def test_resolve_steps_and_misses(classes):
    chosen = classes.resolve("voice/def", engine="tts/speak", language="en-US")
    assert [(s.broker_string, s.verdict, s.list) for s in chosen.steps] == [
        ("voice/anna", "taken", "engine add-ons"),
        ("voice/clara", "other language", "engine add-ons"),
        ("voice/bert", "taken", "engine add-ons"),
    ]
    assert chosen.found_in == "engine add-ons"
    assert classes.info("voice/def", engine="tts/speak") == str(
        classes.resolve("voice/def", engine="tts/speak"))
    with pytest.raises(VxError) as nothing:
        classes.resolve("voice/def", engine="tts/speak", language="fr-FR")
    assert nothing.value.name == "VX_BRK_INVALID_BROKERSTRING"
    with pytest.raises(VxError) as no_engine:
        classes.resolve("voice/def", engine="tts/none")
    assert no_engine.value.name == "VX_BRK_NO_ENGINE"


def test_components_by_type(classes):
    engines = classes.components("TTSENGINE")
    assert [(c.broker_string, c.name, c.version) for c in engines] == [
        ("tts/speak", "Speak", "2.1")]
    voices = classes.components("VOICE", engine="tts/speak")
    assert [(c.broker_string, c.language, c.priority) for c in voices] == [
        ("voice/anna", "en-US", 2), ("voice/clara", "de-DE", 4), ("voice/bert", "en-US", 7)]
    lexica = classes.components("LEXICON")
    assert {c.broker_string for c in lexica} == {"lexicon/en/common", "lexicon/de",
                                                 "lexicon/en/full"}
    assert classes.components("NOSUCHTYPE") == []


def test_tags_and_info_as_vxtool_shows_them(classes):
    assert classes.tag("voice/bert", "PITCH", engine="tts/speak") == vxtool(
        "broker", "tag", CLASSDIR, "voice/bert", "PITCH", "--engine", "tts/speak").decode().strip()
    assert classes.tag("tts/speak", "NAME") == "Speak"
    assert classes.info("tts/speak").endswith("tts/speak.so")
    with pytest.raises(VxError) as missing:
        classes.tag("voice/bert", "NOSUCHTAG", engine="tts/speak")
    assert missing.value.name == "VX_BRK_TAG_NOT_FOUND"


def test_data_as_bytes_and_as_a_view_that_holds_the_block(classes):
    want = vxtool("broker", "data", CLASSDIR, "lexicon/de")
    assert classes.data("lexicon/de") == want and len(want) > 0
    view = classes.data("lexicon/de", view=True)
    assert isinstance(view, memoryview) and view.readonly and bytes(view) == want
    part = view[6:9]
    del view
    with pytest.raises(VxError) as held:
        classes.close()  # a slice still holds the mapped block
    assert held.value.name == "VX_BRK_NOT_RELEASED"
    assert bytes(part) == want[6:9]
    del part
    gc.collect()
    classes.close()
    assert classes.closed
    with pytest.raises(ValueError):
        classes.data("lexicon/de")
