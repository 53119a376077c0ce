// The stream reader against texts: the data forms, the looser grammar, the
// failures, and the dictionary after a failure.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "core/dctstrm/stream_testing.h"
#include "core/edct/edct_internal.h"
#include "tests/support/address_limit.h"

namespace vx::testing {
namespace {

using namespace std::string_literals;

const std::string kUserwords =
    "[Header]\n[SubHeader]\nContent = EDCT_CONTENT_USERWORDS\n"
    "Representation = EDCT_REPR_BINARY\n[Data]\n";
// A list is stored by skipping its leading "//", turning each further "//" into a 0, and then
// closing the last item and the list with a 0 each. "//a//b" is therefore stored as a, 0, b, 0, 0.
const std::string kNarrows =
    "[Header]\n[SubHeader]\nContent = EDCT_CONTENT_BROAD_NARROWS\n"
    "Representation = EDCT_REPR_SZZ_STRING\n[Data]\n";
// One case puts a CharacterSet line into the header by writing its own "[Header]" and appending
// substr(9) of this text. That drops exactly the 8 characters of "[Header]" and the line feed, so
// this text must go on starting with that line.
const std::string kOrtho =
    "[Header]\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n"
    "Representation = EDCT_REPR_SZ_STRING\n[Data]\n";
const std::string kOrthoWide =
    "[Header]\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n"
    "Representation = EDCT_REPR_WSZ_STRING\n[Data]\n";

// One good stream and what it must store under one key. The expected strings include the
// terminators that read_entry_data appends, so they need the s suffix wherever a 0 occurs; without
// it the literal would end at the first 0.
struct DataCase {
  const char *what;
  std::string text;
  std::u16string key;
  std::vector<std::string> data;  // what a lookup of key returns
};

// The hex cases follow the pair loop of read_hex_data. In "0A 1" the pair 0A is stored, the blank
// is skipped, and the single character left ends the line without an error. A backslash at the end
// of a line is dropped and the next line goes on filling the same entry, so 01 02 and 03 become
// one entry of three bytes.
TEST(ReadStream, ReadsEachDataFormAndTheLooserGrammar) {
  const DataCase cases[] = {
      {"hex pairs with blanks, either case", kUserwords + "k\t0A 1b FF\n", u"k", {"\x0A\x1B\xFF"}},
      {"hex pairs without blanks", kUserwords + "k 0A1bFF\n", u"k", {"\x0A\x1B\xFF"}},
      {"a lone digit at the end is ignored", kUserwords + "k\t0A 1\n", u"k", {"\x0A"}},
      {"a backslash continues the hex data",
       kUserwords + "k\t01 02 \\\r\n 03\r\n",
       u"k",
       {"\x01\x02\x03"}},
      {"list items", kNarrows + "k\t//a//b\n", u"k", {"a\0b\0\0"s}},
      {"quoted key with a blank", kOrtho + "\"a b\"\tx\n", u"a b", {"x\0"s}},
      {"escaped quote in a key", kOrtho + "a\\\"b\tx\n", u"a\"b", {"x\0"s}},
      {"quoted string data with escapes", kOrtho + "k\t\"x \\\"y\\\\\"\n", u"k", {"x \"y\\\0"s}},
      {"blanks inside quotes are kept", kOrtho + "\"  a  \"\t\" x \"\n", u"  a  ", {" x \0"s}},
      {"CR LF line ends",
       "[Header]\r\n[SubHeader]\r\nContent = EDCT_CONTENT_ORTHOGRAPHIC\r\n"
       "Representation = EDCT_REPR_SZ_STRING\r\n[Data]\r\nk\tx\r\n",
       u"k",
       {"x\0"s}},
      {"the last data line without line feed", kOrtho + "k\tx", u"k", {"x\0"s}},
      {"data on the next line", kOrtho + "k\n\n  x\n", u"k", {"x\0"s}},
      {"a section line's text on the key's own line is data",
       kOrtho + "k\t[SubHeader]\n",
       u"k",
       {"[SubHeader]\0"s}},
      {"wide strings", kOrthoWide + "k\t\xC3\xA9\n", u"k", {"\xE9\0\0\0"s}},
      {"two lines of a key in stream order",
       kOrtho + "k\tfirst\nk\tsecond\n",
       u"k",
       {"first\0"s, "second\0"s}},
      {"CharacterSet utf-8 in any case needs no converter",
       "[Header]\nCharacterSet = UTF-8\n" + kOrtho.substr(9) + "\xC3\xA9\tx\n",
       u"\u00E9",
       {"x\0"s}},
      {"data right after the header, then sub-headers",
       "[Header]\nName = n\n[Data]\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n"
       "Representation = EDCT_REPR_SZ_STRING\n[Data]\nk\tx\n",
       u"k",
       {"x\0"s}},
  };
  for (const DataCase &c : cases) {
    SCOPED_TRACE(c.what);
    Dct dct;
    // A failed read leaves the whole test, since a lookup after it would only report the same
    // fault a second time. The dictionary is new for each case, so no entry of an earlier case can
    // satisfy a lookup.
    ASSERT_EQ(read_text(dct, c.text), VX_OK);
    EXPECT_EQ(lookup(dct, c.key), c.data);
  }
}

// start() loads the dictionary's own texts before the stream is read, apply() fills only a text
// that is still empty, and finish() writes the result back. A stream that ends after its header is
// complete, so no data section is needed here.
TEST(ReadStream, HeaderNameIsTakenOnlyByAnUnnamedDictionary) {
  Dct unnamed;
  ASSERT_EQ(read_text(unnamed, "[Header]\nName = Lexicon\n"), VX_OK);
  EXPECT_EQ(info_name(unnamed), u"Lexicon");
  EXPECT_TRUE(contents(unnamed).empty());

  Dct named;
  vx_edct_info info{u"Mine", nullptr, nullptr, 0, 0, 0};
  // The name has to be set before the read: start() takes its copy at the beginning, and that copy
  // is what makes the stream's Name line lose.
  ASSERT_EQ(edct_DctSetInfo(named, &info), VX_OK);
  ASSERT_EQ(read_text(named, "[Header]\nName = Lexicon\n"), VX_OK);
  EXPECT_EQ(info_name(named), u"Mine");

  // An empty value takes the next non-blank line.
  Dct next_line;
  ASSERT_EQ(read_text(next_line, "[Header]\nName =\n\n  Lexicon two\n"), VX_OK);
  // The blanks before the text are trimmed because they stand outside quotes, while the one
  // between the two words stays.
  EXPECT_EQ(info_name(next_line), u"Lexicon two");
}

// The entry template is set up once for the whole read, and a sub-header changes only the fields
// it names. The second group gives no Language or Model, so its entry must carry those of the
// first.
TEST(ReadStream, SubHeadersKeepTheFieldsTheyDoNotName) {
  Dct dct;
  ASSERT_EQ(read_text(dct,
                      "[Header]\n[SubHeader]\nLanguage = en-US\nModel = m1\n"
                      "Content = EDCT_CONTENT_ORTHOGRAPHIC\n"
                      "Representation = EDCT_REPR_SZ_STRING\n[Data]\na\tx\n"
                      "[SubHeader]\nContent = EDCT_CONTENT_USERWORDS\n"
                      "Representation = EDCT_REPR_BINARY\nPOS = 7\n[Data]\nb\t01\n"),
            VX_OK);
  std::vector<EntryValue> got = contents(dct);
  ASSERT_EQ(got.size(), 2u);
  // The model is written with its terminator over a block filled with blanks, so the bytes behind
  // the text are defined: 2 letters, a 0 and 125 blanks make 128 bytes.
  std::string model = "m1"s + '\0' + std::string(125, ' ');
  EXPECT_EQ(got[0], (EntryValue{2, 2, EDCT_ANY, "en-US", model, "-", u"a", "x\0"s}));
  // "POS = 7" is accepted but its value is dropped, so the entry still shows EDCT_ANY. Content and
  // Representation are the positions of their names in the name tables.
  EXPECT_EQ(got[1], (EntryValue{1, 1, EDCT_ANY, "en-US", model, "-", u"b", "\x01"}));
}

// The text mixes characters of one, two and three UTF-8 bytes and switches from wide to narrow
// data in a second sub-header, so both ways of taking a token's text are compared across the byte
// orders.
TEST(ReadStream, Utf16InBothOrdersReadsAsTheUtf8Text) {
  const std::u16string text =
      u"[Header]\r\nName = W\u00F6rter\r\n[SubHeader]\r\nContent = EDCT_CONTENT_ORTHOGRAPHIC\r\n"
      u"Representation = EDCT_REPR_WSZ_STRING\r\n[Data]\r\n\"a \u20AC\"\t\u00E9t\u00E9\r\n"
      u"[SubHeader]\r\nRepresentation = EDCT_REPR_SZ_STRING\r\n[Data]\r\nb\t\u00E9\r\n";
  const std::string utf8 = utf8_of(text);
  std::string be, le;
  for (char16_t c : text) {
    be += static_cast<char>(c >> 8);
    be += static_cast<char>(c & 0xFF);
    le += static_cast<char>(c & 0xFF);
    le += static_cast<char>(c >> 8);
  }
  Dct expected;
  ASSERT_EQ(read_text(expected, utf8), VX_OK);
  // Without this count the comparisons below could pass with two empty dictionaries.
  ASSERT_EQ(contents(expected).size(), 2u);
  // step is the number of bytes per callback. With 1 even the byte-order mark arrives in two
  // calls; with 3 every other block ends in the middle of a two-byte unit, which the tokenizer has
  // to carry over to the next block.
  const struct {
    const char *what;
    std::string bytes;
    uint32_t format;
    size_t step;
  } cases[] = {
      {"big-endian with a mark", "\xFE\xFF" + be, 3, 1024},
      {"big-endian with a mark, a byte per call", "\xFE\xFF" + be, 3, 1},
      {"little-endian without a mark", le, 2, 1024},
      {"little-endian with a mark, 3 bytes per call", "\xFF\xFE" + le, 2, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Dct dct;
    ASSERT_EQ(read_text(dct, c.bytes, c.format, c.step), VX_OK);
    EXPECT_EQ(contents(dct), contents(expected));
    EXPECT_EQ(info_name(dct), u"W\u00F6rter");
  }
}

// A stream that must fail and the exact status. Grammar errors share 0x801E0003, while a model
// that is too long returns the reader's out-of-memory status, 0x801E0086.
struct FailureCase {
  const char *what;
  std::string text;
  vx_status status;
};

// The end of the stream is treated differently by section. A header or key line must end in a line
// feed, so "[Header]" alone and a last "Name = x" fail, whereas a last data line without one is
// read. The section-line cases guard read_value: were "[SubHeader]" taken as the value of Name,
// the lines after it would be read in the wrong section.
TEST(ReadStream, RefusesBadStreamsWithTheirStatus) {
  const FailureCase cases[] = {
      {"no byte at all", "", 0x801E0003},
      {"no header line", "Name = x\n", 0x801E0003},
      {"header without line feed", "[Header]", 0x801E0003},
      {"last key line without line feed", "[Header]\nName = x", 0x801E0003},
      {"key cut off by the end of the stream", "[Header]\nName = x\nDescr", 0x801E0003},
      {"key without = cut off by the end of the stream", "[Header]\nName", 0x801E0003},
      {"a value is never a section line",
       "[Header]\nName =\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n"
       "Representation = EDCT_REPR_SZ_STRING\n[Data]\nk\tx\n",
       0x801E0003},
      {"a value is never [Data]", "[Header]\nName\n\n[Data]\n", 0x801E0003},
      {"data is never a section line",
       kOrtho + "k\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n"
                "Representation = EDCT_REPR_SZ_STRING\n[Data]\nk2\tx\n",
       0x801E0003},
      {"wide data is never a section line", kOrthoWide + "k\t\n\n[Data]\n", 0x801E0003},
      {"unknown key", "[Header]\nColour = red\n", 0x801E0003},
      {"unknown content", "[Header]\n[SubHeader]\nContent = EDCT_CONTENT_X\n", 0x801E0003},
      {"sub-header without data section", "[Header]\n[SubHeader]\nPOS = 1\n", 0x801E0003},
      {"data right after the header, without content", "[Header]\nName = x\n[Data]\nk\tx\n",
       0x801E0003},
      {"bad hex pair", kUserwords + "k\t0G\n", 0x801E0003},
      {"list without //", kNarrows + "k\ta//b\n", 0x801E0003},
      {"representation that does not fit",
       "[Header]\n[SubHeader]\nContent = EDCT_CONTENT_USERWORDS\n"
       "Representation = EDCT_REPR_SZ_STRING\n[Data]\nk\tx\n",
       0x801E0003},
      {"model too long", "[Header]\n[SubHeader]\nModel = " + std::string(129, 'm') + "\n",
       0x801E0086},
      {"half a UTF-16 unit at the end", "\xFF\xFE[\0H\0"s + "x", 0x801E0003},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.what);
    Dct dct;
    // The one UTF-16 text in the table begins with the byte FF of its mark; it is read as format
    // 2, and the others as format 0.
    uint32_t format = c.text.size() > 1 && c.text[0] == '\xFF' ? 2 : 0;
    EXPECT_EQ(read_text(dct, c.text, format), c.status);
  }
  // A model of 128 bytes and its terminator fit.
  Dct dct;
  // Together with the 129-byte case above this pins the limit from both sides. The read succeeds
  // although no Content is given, because Content is checked only when a data line is read and
  // this data section is empty.
  EXPECT_EQ(
      read_text(dct, "[Header]\n[SubHeader]\nModel = " + std::string(128, 'm') + "\n[Data]\n"),
      VX_OK);
}

// With an observer set, every failure says why and in which line, and what
// the reader takes without a word is told with its line; the status and the
// dictionary are those of a read without one.
TEST(ReadStream, TellsTheObserverWhyAndWhereAndWhatItTookSilently) {
  using N = dctstrm::StrmNote;
  // A note's line is the one to correct, not where the reader stopped. A key without a value is
  // reported at the key's line, and a missing Content or data section at the last "[SubHeader]" or
  // "[Header]" line. The order of notes counts too: "# not a comment" first yields the
  // comment-like key "#", then the extra fields behind "not".
  struct Case {
    const char *what;
    std::string text;
    std::vector<std::pair<N, uint32_t>> notes;
    std::u16string detail;  // of the first note, when given
  } cases[] = {
      {"clean text", kOrtho + "k\t\"a b\"\n\"#k\"\tx\n\\#k2\tx\n", {}, u""},
      {"no header line", "Name = x\n", {{N::kNoHeader, 1}}, u"Name = x"},
      {"nothing at all", "", {{N::kNoHeader, 1}}, u""},
      {"unknown key", "[Header]\nName = x\n\nColour = red\n", {{N::kUnknownKey, 4}}, u"Colour"},
      {"a comment line in a header", "[Header]\n# made by hand\n", {{N::kUnknownKey, 2}}, u""},
      {"unknown content",
       "[Header]\n[SubHeader]\nContent = ORTHOGRAPHIC\n",
       {{N::kUnknownContent, 3}},
       u"ORTHOGRAPHIC"},
      {"unknown representation",
       "[Header]\n[SubHeader]\nRepresentation = SZ\n",
       {{N::kUnknownRepresentation, 3}},
       u"SZ"},
      {"no content",
       "[Header]\nName = x\n[SubHeader]\nRepresentation = EDCT_REPR_SZ_STRING\n"
       "[Data]\nk\tx\n",
       {{N::kNoContent, 3}},
       u""},
      {"no representation",
       "[Header]\n[SubHeader]\nContent = EDCT_CONTENT_USERWORDS\n[Data]\nk\t01\n",
       {{N::kNoRepresentation, 2}},
       u""},
      {"representation that does not fit",
       "[Header]\n[SubHeader]\nContent = EDCT_CONTENT_USERWORDS\n"
       "Representation = EDCT_REPR_SZ_STRING\n[Data]\nk\tx\n",
       {{N::kReprMismatch, 2}},
       u"EDCT_CONTENT_USERWORDS"},
      {"sub-header without data", "[Header]\n[SubHeader]\nPOS = 1\n", {{N::kNoData, 2}}, u""},
      {"value is a section line", "[Header]\nName\n\n[Data]\n", {{N::kNoValue, 2}}, u"Name"},
      {"key cut off", "[Header]\nName = x\nName", {{N::kCutOff, 3}}, u"Name"},
      {"bad hex", kUserwords + "k\t01\nk\t0G\n", {{N::kBadHex, 7}}, u"0G"},
      {"list without //", kNarrows + "k\ta//b\n", {{N::kBadList, 6}}, u""},
      {"model too long",
       "[Header]\n[SubHeader]\nModel = " + std::string(129, 'm') + "\n",
       {{N::kModelTooLong, 3}},
       u""},
      {"key alone in a header",
       "[Header]\nDescription =\nName = x\n",
       {{N::kKeyAlone, 2}},
       u"Description"},
      {"key alone on a data line", kOrtho + "a\tx\nk\n\"v\"\nb\tx\n", {{N::kKeyAlone, 7}}, u"k"},
      {"key alone on a hex line", kUserwords + "k\n01\n", {{N::kKeyAlone, 6}}, u"k"},
      {"open quote", kOrtho + "k\t\"a b\nc\tx\n", {{N::kOpenQuote, 6}}, u""},
      {"open quote at the end", kOrtho + "k\t\"a b", {{N::kOpenQuote, 6}}, u""},
      {"more fields than the data has",
       kOrtho + "x\ty\nice cream\t\"AY S K R IY M\"\n",
       {{N::kExtraFields, 7}},
       u"ice"},
      {"a comment line in the data",
       kOrtho + "k\tx\n# not a comment\n",
       {{N::kCommentLike, 7}, {N::kExtraFields, 7}},
       u"#"},
      {"bytes that are not UTF-8",
       kOrtho + "caf\xe9\tx\nok\tx\ncr\xe8me\tx\n",
       {{N::kNotUtf8, 6}, {N::kNotUtf8, 8}},
       u""},
      {"data that ends in a lead byte", kOrtho + "k\tcaf\xe9\n", {{N::kNotUtf8, 6}}, u""},
      {"a four-byte sequence", kOrtho + "k\t\xF0\x9F\x98\x80\n", {{N::kNotUtf8, 6}}, u""},
      {"UTF-16 line numbers",
       "\xFF\xFE"s + std::string("[\0H\0e\0a\0d\0e\0r\0]\0\n\0X\0 \0=\0 \0y\0\n\0", 30),
       {{N::kUnknownKey, 2}},
       u"X"},
      {"half a UTF-16 unit", "\xFF\xFE[\0H\0"s + "x", {{N::kHalfUnit, 1}}, u""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t format = c.text.size() > 1 && c.text[0] == '\xFF' ? 2 : 0;
    Dct plain;
    // This read runs before the log exists and supplies the reference, so the status and contents
    // of the watched read are compared with a real read rather than with a table.
    const vx_status expected = read_text(plain, c.text, format);
    Dct watched;
    NoteLog log;
    EXPECT_EQ(read_text(watched, c.text, format), expected);
    EXPECT_EQ(contents(watched), contents(plain));
    std::vector<std::pair<N, uint32_t>> seen;
    for (const auto &n : log.notes) seen.emplace_back(n.what, n.line);
    // The whole list is compared, so a surplus note fails just as a missing one does; the clean
    // text must yield none.
    EXPECT_EQ(seen, c.notes);
    // An empty detail in the table means that the detail is not checked, not that it must be
    // empty. The second condition keeps the index valid when the expected note did not come.
    if (!c.detail.empty() && !log.notes.empty()) {
      EXPECT_EQ(log.notes[0].detail, c.detail);
    }
  }
}

// The checks run in a fixed order: read-only dictionary, null callback, format, then the lock and
// open iterators. The call counter shows that each refusal comes before the first use of the
// callback.
TEST(ReadStream, RefusesBadArgumentsBeforeReading) {
  Dct dct;
  Source source{kOrtho + "k\tx\n"};
  EXPECT_EQ(edct_DctReadStream(dct, nullptr, 0, &source), 0x801E0083u);
  // 4 is the first value past the formats 0 to 3.
  EXPECT_EQ(edct_DctReadStream(dct, &Source::read, 4, &source), 0x801E0003u);
  EXPECT_EQ(source.calls, 0);

  vx_handle it{};
  ASSERT_EQ(edct_DctItOpen(g_vxNullHandle, dct, &it), VX_OK);
  EXPECT_EQ(edct_DctReadStream(dct, &Source::read, 0, &source), 0x801E000Eu);
  // The iterator has to be closed before the reads below, which would otherwise be refused for the
  // same reason.
  ASSERT_EQ(edct_DctItClose(it), VX_OK);
  EXPECT_EQ(source.calls, 0);

  // A read-only dictionary (opened over an archive image).
  ASSERT_EQ(read_text(dct, kOrtho + "k\tx\n"), VX_OK);
  ReadOnlyCopy ro(dct);
  EXPECT_EQ(read_text(ro, kOrtho + "k\tx\n"), 0x801E0004u);
}

// A key's lines are held until another key follows, so at the moment of the failure the last whole
// line is not in the dictionary yet. run() adds it on its way out, and this test would come up one
// entry short without that step.
TEST(ReadStream, CallbackFailureKeepsTheLinesReadAndTheDictionaryUsable) {
  std::string text = kOrtho;
  for (int i = 0; i < 300; ++i) text += std::string("k").append(std::to_string(i)) + "\tdata\n";
  Dct dct;
  // Blocks of 100 bytes with a failure at call 5 deliver 400 bytes. The preamble takes 101, which
  // leaves 299: ten lines of 8 bytes (k0 to k9), 24 of 9 bytes (k10 to k33), and the 3 bytes "k34"
  // of a cut line that must not be added. That makes 34 whole lines.
  Source source{text, 100};
  source.fail_at_call = 5;
  source.fail_with = -42;
  EXPECT_EQ(edct_DctReadStream(dct, &Source::read, 0, &source), 0x801E0002u);
  int32_t result = 0;
  EXPECT_EQ(edct_DctGetCallbackError(dct, &result), VX_OK);
  // The callback's own number is kept apart from the status: the read returns 0x801E0002, and -42
  // is fetched from the dictionary.
  EXPECT_EQ(result, -42);
  // Every whole line of the 400 bytes delivered stays added.
  size_t whole_lines = 0;
  // Counting starts behind the preamble, so only line feeds that end a data line are counted.
  for (size_t i = kOrtho.size(); i < 400; ++i) whole_lines += text[i] == '\n';
  std::vector<EntryValue> got = contents(dct);
  EXPECT_EQ(got.size(), whole_lines);
  for (const EntryValue &e : got) EXPECT_EQ(e.data, "data\0"s);
  EXPECT_EQ(lookup(dct, u"k0"), std::vector<std::string>{"data\0"s});
  EXPECT_TRUE(lookup(dct, u"k299").empty());
  // Reading on, and writing, work.
  ASSERT_EQ(read_text(dct, text), VX_OK);
  // k299 was absent after the failed read, so its entry can only come from the second one.
  EXPECT_EQ(lookup(dct, u"k299"), std::vector<std::string>{"data\0"s});
  std::string written;
  EXPECT_EQ(write_text(dct, &written), VX_OK);
}

TEST(ReadStream, ACallbackClaimingMoreThanTheBlockIsRefused) {
  struct Liar {
    // The callback reports success and writes nothing, so the count alone has to give it away:
    // 1025 is one more than the 1024 bytes of a block.
    static int32_t read(void *, void *, uint32_t *count) {
      *count = 1025;
      return 0;
    }
  };
  Dct dct;
  EXPECT_EQ(edct_DctReadStream(dct, &Liar::read, 0, nullptr), 0x801E0082u);
}

// A stream that never ends a line: "[Header]" and then n bytes of one token.
struct EndlessToken {
  // Bytes of the token still to be delivered. At 0 the callback reports a count of 0 with success,
  // which is how it ends the stream.
  size_t left;
  bool header_done = false;
  // count holds the room in the block on entry and the bytes delivered on return. Producing the
  // bytes on demand spares the test a text of the token's full size.
  static int32_t read(void *self, void *block, uint32_t *count) {
    auto *s = static_cast<EndlessToken *>(self);
    auto *out = static_cast<char *>(block);
    if (!s->header_done) {
      s->header_done = true;
      std::memcpy(out, "[Header]\n", 9);
      *count = 9;
      return 0;
    }
    // The cast cannot lose bits: it is reached only when left is smaller than *count, itself a
    // 32-bit value.
    uint32_t n = s->left < *count ? static_cast<uint32_t>(s->left) : *count;
    std::memset(out, 'a', n);
    s->left -= n;
    *count = n;
    return 0;
  }
};

// The tokenizer copies the plain bytes of a byte-oriented stream in runs and
// looks at UTF-16 units one by one: random lines of quotes, escapes, blanks,
// tabs, carriage returns and non-ASCII text read the same in UTF-8, in blocks
// of 1024 and of 7 bytes, as in UTF-16, whether they read or fail.
TEST(ReadStream, ByteStreamsTokenizeAsTheirUtf16Form) {
  // The order matters. The Description line draws only from the first eight pieces, up to "=", so
  // that no line feed can break the header; the data lines draw from all of them.
  const std::u16string pieces[] = {u"a", u"Zq", u" ",  u"\t",  u"\"",     u"\\",    u"\r",
                                   u"=", u"\n", u"//", u"x y", u"\u00E9", u"\u20AC"};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // The seed alone determines the text, so the trace of a failure is enough to repeat it with
    // the same standard library.
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::u16string text = u"[Header]\nDescription = ";
    for (int n = pick(1, 4); n > 0; --n) text += pieces[pick(0, 7)];
    text += u"\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n";
    // Narrow data is taken from a token as bytes and wide data as units, so the choice sends both
    // conversions through the comparison.
    text += pick(0, 1) ? u"Representation = EDCT_REPR_SZ_STRING\n[Data]\n"
                       : u"Representation = EDCT_REPR_WSZ_STRING\n[Data]\n";
    for (int line = 0; line < 150; ++line) {
      // A piece may itself be a line feed or an unmatched quote, so one turn of this loop can make
      // several lines, or a line the reader refuses. That is intended: a failure has to match as
      // well.
      for (int n = pick(1, 5); n > 0; --n) text += pieces[pick(0, std::size(pieces) - 1)];
      text += pick(0, 1) ? u"\t" : u" ";
      for (int n = pick(1, 5); n > 0; --n) text += pieces[pick(0, std::size(pieces) - 1)];
      text += u"\n";
    }
    std::string le;
    for (char16_t c : text) {
      le += static_cast<char>(c & 0xFF);
      le += static_cast<char>(c >> 8);
    }
    Dct wide;
    // The status is not required to be success. Whatever the UTF-16 read returns, and whatever it
    // added before failing, is what the byte reads must reproduce.
    const vx_status want = read_text(wide, le, 2);
    const std::vector<EntryValue> want_contents = contents(wide);
    for (size_t step : {size_t{1024}, size_t{7}}) {
      SCOPED_TRACE(step);
      Dct bytes;
      EXPECT_EQ(read_text(bytes, utf8_of(text), 0, step), want);
      EXPECT_EQ(contents(bytes), want_contents);
    }
  }
}

TEST(ReadStream, LongTokensGrowAndAnAbsurdOneIsRefused) {
  // 300 000 bytes of list data are one entry, not several.
  std::string item(300000, 'x');
  Dct dct;
  ASSERT_EQ(read_text(dct, kNarrows + "k\t//" + item + "\n"), VX_OK);
  // The first 0 ends the only item and the second ends the list. A token cut at a block's end
  // would show up as a shorter item or as a second entry.
  EXPECT_EQ(lookup(dct, u"k"), std::vector<std::string>{item + '\0' + '\0'});
  EXPECT_EQ(contents(dct).size(), 1u);

  Dct absurd;
  // One byte more than 64 MiB, all in one token. It must end in the out-of-memory status instead
  // of growing without bound.
  EndlessToken endless{(size_t{64} << 20) + 1};
  EXPECT_EQ(edct_DctReadStream(absurd, &EndlessToken::read, 0, &endless), 0x801E0086u);
}

// 2000 sub-headers, each with a Language of its own and one data line, make
// 2000 sub-dictionaries of one entry. Read, archived and the image opened
// again read-write, all in a child whose address space may grow by 32 MB (16
// KB for each sub-dictionary of the two dictionaries): what the
// sub-dictionaries take follows what they hold, not a store step each.
TEST(ReadStream, ASubHeaderStormCostsWhatItHolds) {
  // Sanitizers reserve large address ranges of their own, which a limit on the address space would
  // hit first.
  if (test::kSanitized) GTEST_SKIP() << "address-space limits do not mix with sanitizers";
  constexpr uint32_t kSubHeaders = 2000;
  std::string text = "[Header]\nName = Storm\n";
  for (uint32_t i = 0; i < kSubHeaders; ++i) {
    const std::string n = std::to_string(i);
    text +=
        "[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n"
        "Representation = EDCT_REPR_SZ_STRING\nLanguage = l" +
        n + "\n[Data]\nk" + n + " v" + n + "\n";
  }
  // This key and the "l1999" and "v1999" below belong to the last sub-header, number kSubHeaders -
  // 1, and have to be changed along with that constant.
  const std::u16string last_key = u"k1999";
  // Answers with a bool instead of using test assertions, because it runs in the child, from which
  // only the exit code comes back. Both results are worked out before the info and the entries are
  // freed, as they read from them.
  auto holds_all = [&](vx_handle dct) {
    vx_edct_info info{};
    if (edct_DctGetInfo(dct, &info) != VX_OK) return false;
    const bool counted = info.key_count == kSubHeaders && info.entry_count == kSubHeaders;
    edct_DctFreeInfo(dct, &info);
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    if (edct_DctGetEntryData(dct, last_key.c_str(), nullptr, &entries, &count) != VX_OK) {
      return false;
    }
    const bool found = count == 1 && std::string(entries[0].language) == "l1999" &&
                       std::string(static_cast<const char *>(entries[0].data)) == "v1999";
    edct_DctFreeEntryData(dct, entries, count);
    return counted && found &&
           edct_CountSubDcts(static_cast<const EdctDct *>(dct.object)) == kSubHeaders;
  };
  const int code = test::run_under_address_limit(32u << 20, [&] {
    vx_handle dct{};
    if (edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &dct) != VX_OK) return 3;
    if (read_text(dct, text) != VX_OK || !holds_all(dct)) return 4;
    uint32_t size = 0;
    // Without a buffer the call only gives the size, which the next lines use to allocate the
    // image.
    if (edct_DctArchive(dct, nullptr, &size, 0, 0) != VX_OK) return 5;
    // A vector of 32-bit words gives the image 4-byte alignment. Dividing and adding one always
    // leaves enough room: a size of 10 gives 3 words, or 12 bytes.
    std::vector<uint32_t> image(size / 4 + 1);
    if (edct_DctArchive(dct, image.data(), &size, 0, 0) != VX_OK) return 5;
    vx_handle copy{};
    if (edct_DctOpen(g_vxNullHandle, image.data(), 0, nullptr, nullptr, &copy) != VX_OK) return 6;
    if (!holds_all(copy)) return 7;
    return edct_DctClose(copy) == VX_OK && edct_DctClose(dct) == VX_OK ? 0 : 8;
  });
  // The other codes are 3 for the first open, 5 for archiving, 7 for a copy that does not hold all
  // entries and 8 for closing. Code 4 also covers a read that succeeded but left the wrong
  // contents.
  EXPECT_EQ(code, 0) << "4: the read failed (no memory), 6: the read-write open failed";
}

}  // namespace
}  // namespace vx::testing
