// Streams in another character set, through the converter components of the
// build tree's class directory, loaded by the broker.
#include <gtest/gtest.h>
#include <vxcom/vxbroker.h>
#include <vxcom/vxcomponent.h>

#include <cstring>
#include <string>

#include "core/broker/broker_testing.h"
#include "core/dctstrm/stream_testing.h"

namespace vx::testing {
namespace {

using namespace std::string_literals;

// A broker object on the class directory and a resource that carries it.
class Converters : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = VX_TEST_CLASS_DIR;
    std::u16string wide(dir.begin(), dir.end());
    ASSERT_EQ(brk_ClassOpenEx(&class_, wide.c_str(), 0, 0, g_vxNullHandle, nullptr), VX_OK);
    ASSERT_EQ(brk_ObjOpen(&object_, nullptr, nullptr, class_, nullptr), VX_OK);
    ASSERT_EQ(rsrc_Open(0, 0, object_, 0, &resource_), VX_OK);
  }
  void TearDown() override {
    EXPECT_EQ(rsrc_Close(resource_), VX_OK);
    EXPECT_EQ(brk_ObjClose(object_), VX_OK);
    EXPECT_EQ(brk_ClassClose(class_), VX_OK);
  }
  vx_brk_class *class_ = nullptr;
  vx_brk_object *object_ = nullptr;
  vx_handle resource_{};
};

const std::string kBody =
    "[SubHeader]\nLanguage = fr\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n"
    "Representation = EDCT_REPR_WSZ_STRING\n[Data]\n";

TEST_F(Converters, Latin1StreamReadsAsTheSameTextInUtf8) {
  Dct utf8;
  ASSERT_EQ(
      read_text(utf8, "[Header]\nName = Caf\xC3\xA9\n" + kBody +
                          "\"caf\xC3\xA9 cr\xC3\xA8me\"\tna\xC3\xAFve\n\xC3\xA9t\xC3\xA9\tx\n"),
      VX_OK);
  for (const char *set : {"iso-8859-1", "ISO-8859-15", "windows-1252"}) {
    SCOPED_TRACE(set);
    Dct latin1(resource_);
    ASSERT_EQ(read_text(latin1, "[Header]\nName = Caf\xC3\xA9\nCharacterSet = "s + set + "\n" +
                                    kBody + "\"caf\xE9 cr\xE8me\"\tna\xEFve\n\xE9t\xE9\tx\n"),
              VX_OK);
    EXPECT_EQ(contents(latin1), contents(utf8));
    EXPECT_EQ(info_name(latin1), u"Caf\u00E9");

    // Written back in its character set, it reads back the same.
    std::string text;
    ASSERT_EQ(write_text(latin1, &text), VX_OK);
    EXPECT_NE(text.find("\"caf\xE9 cr\xE8me\"\tna\xEFve\r\n"), std::string::npos);
    Dct again(resource_);
    ASSERT_EQ(read_text(again, text), VX_OK);
    EXPECT_EQ(contents(again), contents(utf8));
  }
}

// With an observer set, a character set that cannot be had is told at the
// line of its CharacterSet, bytes it cannot read at theirs, and a character
// it cannot write with the set's name and the character.
TEST_F(Converters, TellTheObserverWhichCharacterSetFailedAndWhere) {
  using N = dctstrm::StrmNote;
  const struct {
    const char *what;
    std::string text;
    N note;
    uint32_t line;
    std::u16string detail;
  } cases[] = {
      {"no converter", "[Header]\nName = x\n\nCharacterSet = latin1\n" + kBody + "k\tx\n",
       N::kNoConverter, 4, u"latin1"},
      {"bytes the set cannot read",
       "[Header]\nCharacterSet = windows-1252\n" + kBody + "ok\tx\nk\x81\tx\n", N::kCannotRead, 9,
       u"windows-1252"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Dct dct(resource_);
    NoteLog log;
    EXPECT_TRUE(VX_FAILED(read_text(dct, c.text)));
    ASSERT_EQ(log.notes.size(), 1u);
    EXPECT_EQ(log.notes[0].what, c.note);
    EXPECT_EQ(log.notes[0].line, c.line);
    EXPECT_EQ(log.notes[0].detail, c.detail);
  }
  Dct dct(resource_);
  ASSERT_EQ(read_text(dct, "[Header]\nCharacterSet = iso-8859-1\n" + kBody + "a\tx\n"), VX_OK);
  const vx_edct_entry entry{EDCT_CONTENT_ORTHOGRAPHIC,
                            EDCT_REPR_WSZ_STRING,
                            EDCT_ANY,
                            nullptr,
                            nullptr,
                            nullptr,
                            u"x",
                            4};
  ASSERT_EQ(edct_DctAddEntry(dct, u"\u20AC", &entry, 1), VX_OK);
  std::string text;
  NoteLog log;
  EXPECT_TRUE(VX_FAILED(write_text(dct, &text)));
  ASSERT_EQ(log.notes.size(), 1u);
  EXPECT_EQ(log.notes[0].what, N::kCannotWrite);
  EXPECT_EQ(log.notes[0].line, 0u);
  EXPECT_EQ(log.notes[0].detail, u"iso-8859-1");
  EXPECT_EQ(log.notes[0].value, u"\u20AC");
}

// A list's bytes are stored as they stood in the stream, without conversion:
// they are written back so in the stream's character set, and refused only
// by a UTF-16 stream, which carries them as UTF-8.
TEST_F(Converters, ListBytesAreWrittenBackAsTheyAreStored) {
  Dct dct(resource_);
  ASSERT_EQ(
      read_text(dct,
                "[Header]\nCharacterSet = iso-8859-1\n[SubHeader]\n"
                "Content = EDCT_CONTENT_BROAD_NARROWS\nRepresentation = EDCT_REPR_SZZ_STRING\n"
                "[Data]\ncaf\xE9\t//caf\xE9//na\xEFve\n"),
      VX_OK);
  ASSERT_EQ(lookup(dct, u"caf\u00E9"), std::vector<std::string>{"caf\xE9\0na\xEFve\0\0"s});
  std::string text;
  ASSERT_EQ(write_text(dct, &text), VX_OK);
  EXPECT_NE(text.find("caf\xE9\t//caf\xE9//na\xEFve\r\n"), std::string::npos);
  Dct again(resource_);
  ASSERT_EQ(read_text(again, text), VX_OK);
  EXPECT_EQ(contents(again), contents(dct));
  EXPECT_EQ(write_text(dct, &text, host_format()), 0x801E0005u);
}

TEST_F(Converters, ACharacterTheSetCannotHoldFailsTheWrite) {
  Dct dct(resource_);
  ASSERT_EQ(read_text(dct, "[Header]\nCharacterSet = iso-8859-1\n" + kBody + "k\tx\n"), VX_OK);
  std::u16string euro = u"\u20AC";
  std::u16string data = u"y";
  vx_edct_entry e{2, 3, EDCT_ANY, "fr", nullptr, nullptr, data.c_str(), 4};
  ASSERT_EQ(edct_DctAddEntry(dct, euro.c_str(), &e, 1), VX_OK);
  std::string text;
  vx_status status = write_text(dct, &text);
  EXPECT_TRUE(VX_FAILED(status));
  EXPECT_EQ(text.find('?'), std::string::npos);
  // A byte WINDOWS-1252 leaves undefined fails the read.
  Dct other(resource_);
  EXPECT_TRUE(
      VX_FAILED(read_text(other, "[Header]\nCharacterSet = windows-1252\n" + kBody + "\x81\tx\n")));
  // Without a converter of that name the broker's status is the result.
  Dct unknown(resource_);
  EXPECT_EQ(read_text(unknown, "[Header]\nCharacterSet = koi8-r\n" + kBody + "k\tx\n"),
            0x80150104u);
}

// What the library's two-step use of a converter relies on, from the
// shipped converters as the broker hands them out: the size query (null
// destination) gives a word VX_CONVERTER_SIZE_OK takes and the count the
// conversion then writes, terminator included; a destination one unit short
// is refused with the general buffer-too-small word, which is no size answer.
TEST_F(Converters, SizeAnswerIsOneTheLibraryTakesAndMatchesTheConversion) {
  const vx_status kTooSmall = VX_STATUS_MAKE_GENERAL(1, 0, 0, VX_GENERAL_BUFFER_TOO_SMALL);
  EXPECT_EQ(kTooSmall, 0x80000085u);
  EXPECT_FALSE(VX_CONVERTER_SIZE_OK(kTooSmall));
  const std::u16string wide = u"Gr\u00FC\u00DFe";
  const std::string bytes =
      "Gr\xFC\xDF"
      "e";
  for (const char *set : {"iso-8859-1", "iso-8859-15", "windows-1252"}) {
    SCOPED_TRACE(set);
    vx_handle module_class = g_vxNullHandle;
    void *pointer = nullptr;
    ASSERT_EQ(brk_InterfaceQuery(object_, set, 0, &module_class, &pointer), VX_OK);
    const auto *converter = static_cast<const vx_converter_table *>(pointer);

    uint32_t count = 0;
    vx_status status = converter->to_bytes(wide.c_str(), &count, nullptr, 0);
    EXPECT_TRUE(VX_CONVERTER_SIZE_OK(status)) << std::hex << status;
    ASSERT_EQ(count, bytes.size() + 1);
    std::string out(count, '-');
    uint32_t room = count - 1;
    EXPECT_EQ(converter->to_bytes(wide.c_str(), &room, out.data(), 0), kTooSmall);
    room = count;
    ASSERT_EQ(converter->to_bytes(wide.c_str(), &room, out.data(), 0), VX_OK);
    EXPECT_EQ(room, count);
    EXPECT_EQ(out, bytes + '\0');

    count = 0;
    status = converter->to_wide(bytes.c_str(), &count, nullptr, 0);
    EXPECT_TRUE(VX_CONVERTER_SIZE_OK(status)) << std::hex << status;
    ASSERT_EQ(count, wide.size() + 1);
    std::u16string units(count, u'-');
    room = count - 1;
    EXPECT_EQ(converter->to_wide(bytes.c_str(), &room, units.data(), 0), kTooSmall);
    room = count;
    ASSERT_EQ(converter->to_wide(bytes.c_str(), &room, units.data(), 0), VX_OK);
    EXPECT_EQ(room, count);
    EXPECT_EQ(units, wide + u'\0');

    EXPECT_EQ(brk_InterfaceRelease(object_, pointer), VX_OK);
  }
}

// The converter is asked for when the first text is converted: a stream with
// nothing to convert reads and writes without one, with no broker object or
// with one that has no converter of that name; a text to convert fails with
// the broker's word.
TEST_F(Converters, NothingToConvertNeedsNoConverter) {
  const struct {
    const char *what;
    vx_handle resource;
    vx_status broker_status;
  } cases[] = {
      {"no broker object", g_vxNullHandle, 0x80150182},
      {"no converter of that name", resource_, 0x80150104},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Dct dct(c.resource);
    ASSERT_EQ(read_text(dct, "[Header]\nName = n\nCharacterSet = koi8-r\n"), VX_OK);
    EXPECT_EQ(info_name(dct), u"n");
    std::string text;
    ASSERT_EQ(write_text(dct, &text), VX_OK);
    EXPECT_EQ(text, "[Header]\r\nName = n\r\nCharacterSet = koi8-r\r\n");
    Dct again(c.resource);
    ASSERT_EQ(read_text(again, text), VX_OK);

    std::u16string data = u"y";
    vx_edct_entry e{2, 3, EDCT_ANY, "fr", nullptr, nullptr, data.c_str(), 4};
    ASSERT_EQ(edct_DctAddEntry(dct, u"k", &e, 1), VX_OK);
    EXPECT_EQ(write_text(dct, &text), c.broker_status);
    EXPECT_EQ(text.substr(0, 10), "[Header]\r\n");
    Dct with_data(c.resource);
    EXPECT_EQ(read_text(with_data, "[Header]\nCharacterSet = koi8-r\n" + kBody + "k\tx\n"),
              c.broker_status);
  }
}

// A class directory of components that are no converters: an engine, and a
// shared add-on whose 4-slot table is followed by functions where a
// converter's slots 12 and 13 would be. A CharacterSet naming either is
// refused before its module is loaded.
class ForeignComponents : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.module("asr/tc_engine.so", vx::test::component("tc_engine"));
    dir_.header("asr/engine.hdr", vx::test::engine_tags("asr/e", "tc_engine.so"));
    dir_.module("shared/spell/tc_trailing_slots.so", vx::test::component("tc_trailing_slots"));
    dir_.header("shared/spell/spell.hdr",
                vx::test::addon_tags("spell", "", "", "tc_trailing_slots.so", "", "SPELLER"));
    std::u16string root = dir_.wide_root();
    ASSERT_EQ(brk_ClassOpenEx(&class_, root.c_str(), 0, 0, g_vxNullHandle, nullptr), VX_OK);
    ASSERT_EQ(brk_ObjOpen(&object_, "asr/e", nullptr, class_, nullptr), VX_OK);
    ASSERT_EQ(rsrc_Open(0, 0, object_, 0, &resource_), VX_OK);
    vx::test::clear_component_events();
  }
  void TearDown() override {
    EXPECT_EQ(rsrc_Close(resource_), VX_OK);
    EXPECT_EQ(brk_ObjClose(object_), VX_OK);
    EXPECT_EQ(brk_ClassClose(class_), VX_OK);
  }
  vx::test::ClassDir dir_;
  vx_brk_class *class_ = nullptr;
  vx_brk_object *object_ = nullptr;
  vx_handle resource_{};
};

TEST_F(ForeignComponents, ACharacterSetThatNamesNoConverterIsRefused) {
  for (const char *name : {"spell", "SPELL", "asr/e"}) {
    SCOPED_TRACE(name);
    Dct read(resource_);
    EXPECT_EQ(read_text(read, "[Header]\nCharacterSet = "s + name + "\n" + kBody + "k\tx\n"),
              0x80150101u);

    Dct written(resource_);
    std::u16string set(name, name + std::strlen(name));
    vx_edct_info info{nullptr, nullptr, set.c_str(), 0, 0, 0};
    ASSERT_EQ(edct_DctSetInfo(written, &info), VX_OK);
    std::u16string data = u"y";
    vx_edct_entry e{2, 3, EDCT_ANY, "fr", nullptr, nullptr, data.c_str(), 4};
    ASSERT_EQ(edct_DctAddEntry(written, u"k", &e, 1), VX_OK);
    std::string text;
    EXPECT_EQ(write_text(written, &text), 0x80150101u);

    // Neither module was loaded, so nothing of either was called.
    EXPECT_TRUE(vx::test::component_events().empty());
  }
}

}  // namespace
}  // namespace vx::testing
