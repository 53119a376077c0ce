// The stream writer: its exact output, the block protocol, its refusals, and
// round trips through the reader as the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "core/dctstrm/stream_testing.h"
#include "core/edct/dct_testing.h"
#include "core/edct/edct_internal.h"
#include "tests/support/fault_driver.h"

namespace vx::testing {
namespace {

using namespace std::string_literals;

vx_edct_entry entry_of(uint32_t content, uint32_t repr, const std::string &data) {
  return make_entry(content, data, nullptr, nullptr, nullptr, EDCT_ANY, repr);
}

vx_status add(vx_handle dct, const std::u16string &key, const vx_edct_entry &e) {
  return edct_DctAddEntry(dct, key.c_str(), &e, 1);
}

// Keys "keyaa", "keyba" ... (26 to a second letter), each with "value".
void add_keys(vx_handle dct, int n) {
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(add(dct, u"key" + std::u16string(1, u'a' + i % 26) + std::u16string(1, u'a' + i / 26),
                  entry_of(2, 2, "value\0"s)),
              VX_OK);
  }
}

TEST(WriteStream, EmptyDictionaryIsTheHeaderLineInOneCall) {
  Dct dct;
  Sink sink;
  ASSERT_EQ(edct_DctWriteStream(dct, &Sink::write, 0, &sink), VX_OK);
  EXPECT_EQ(sink.text, "[Header]\r\n");
  EXPECT_EQ(sink.calls, std::vector<uint32_t>{10});
  // An empty Name is no line at all.
  vx_edct_info info{u"", u"", nullptr, 0, 0, 0};
  ASSERT_EQ(edct_DctSetInfo(dct, &info), VX_OK);
  std::string text;
  ASSERT_EQ(write_text(dct, &text), VX_OK);
  EXPECT_EQ(text, "[Header]\r\n");
}

TEST(WriteStream, WritesTheExactForms) {
  Dct dct;
  vx_edct_info info{u"Lex", u"Test words", nullptr, 0, 0, 0};
  ASSERT_EQ(edct_DctSetInfo(dct, &info), VX_OK);
  std::string hex;
  for (int i = 0; i < 20; ++i) hex += static_cast<char>(i * 13);
  std::string wide = "b\0\xE9\0\0\0"s;
  ASSERT_EQ(add(dct, u"a b", entry_of(2, 2, "x y\0"s)), VX_OK);
  ASSERT_EQ(add(dct, u"a\"b", entry_of(2, 2, "q\"\\\0"s)), VX_OK);
  ASSERT_EQ(add(dct, u"a\\b", entry_of(2, 2, "plain\0"s)), VX_OK);
  ASSERT_EQ(add(dct, u"w", entry_of(2, 3, wide)), VX_OK);
  ASSERT_EQ(add(dct, u"h", entry_of(1, 1, hex)), VX_OK);
  ASSERT_EQ(add(dct, u"n", entry_of(0, 0, "a\0b c\0\0"s)), VX_OK);
  std::string text;
  ASSERT_EQ(write_text(dct, &text), VX_OK);
  const std::string sub = "\r\n[SubHeader]\r\nContent = EDCT_CONTENT_";
  EXPECT_EQ(text, "[Header]\r\nName = Lex\r\nDescription = Test words\r\n" + sub +
                      "ORTHOGRAPHIC\r\nRepresentation = EDCT_REPR_SZ_STRING\r\n\r\n[Data]\r\n"
                      "\"a b\"\t\"x y\"\r\n"
                      "a\\\"b\tq\\\"\\\\\r\n"
                      "a\\\\b\tplain\r\n" +
                      sub +
                      "ORTHOGRAPHIC\r\nRepresentation = EDCT_REPR_WSZ_STRING\r\n\r\n[Data]\r\n"
                      "w\tb\xC3\xA9\r\n" +
                      sub +
                      "USERWORDS\r\nRepresentation = EDCT_REPR_BINARY\r\n\r\n[Data]\r\n"
                      "h\t00 0D 1A 27 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3 D0 \\\r\n"
                      "DD EA F7 \r\n" +
                      sub +
                      "BROAD_NARROWS\r\nRepresentation = EDCT_REPR_SZZ_STRING\r\n\r\n[Data]\r\n"
                      "n\t//a//b c\r\n");
}

TEST(WriteStream, FullBlocksGoOutOnlyWhenMoreFollows) {
  // "[Header]\r\n" and "Name = " and the name and "\r\n": 19 bytes and the name.
  const struct {
    size_t name;
    std::vector<uint32_t> calls;
  } cases[] = {{1005, {1024}}, {1006, {1024, 1}}, {2029, {1024, 1024}}, {2030, {1024, 1024, 1}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Dct dct;
    std::u16string name(c.name, u'n');
    vx_edct_info info{name.c_str(), nullptr, nullptr, 0, 0, 0};
    ASSERT_EQ(edct_DctSetInfo(dct, &info), VX_OK);
    Sink sink;
    ASSERT_EQ(edct_DctWriteStream(dct, &Sink::write, 0, &sink), VX_OK);
    EXPECT_EQ(sink.calls, c.calls);
    EXPECT_EQ(sink.text.size(), 19 + c.name);
  }
}

TEST(WriteStream, RefusesWhatTheTextFormCannotCarry) {
  const std::string model_with_zeros = "m\0\0"s + std::string(125, '\0');
  const struct {
    const char *what;
    std::u16string key;
    uint32_t content, repr;
    std::string data;
    vx_status status;
    const char *language = nullptr;
    const char *model = nullptr;
  } cases[] = {
      {"empty key", u"", 2, 2, "x\0"s, 0x801E0005},
      {"carriage return in a key", u"a\rb", 2, 2, "x\0"s, 0x801E0005},
      {"the key [SubHeader]", u"[SubHeader]", 2, 2, "x\0"s, 0x801E0005},
      {"0 bytes of binary data", u"k", 1, 1, "", 0x801E0005},
      {"empty list", u"k", 0, 0, "\0\0"s, 0x801E0005},
      {"list without its end", u"k", 0, 0, "a\0"s, 0x801E0005},
      {"list item holding //", u"k", 0, 0, "a//b\0\0"s, 0x801E0005},
      {"list item ending in / before another", u"k", 0, 0, "a/\0b\0\0"s, 0x801E0005},
      {"empty string", u"k", 2, 2, "\0"s, 0x801E0005},
      {"string with an inner 0", u"k", 2, 2, "a\0b\0"s, 0x801E0005},
      {"string without terminator", u"k", 2, 2, "ab", 0x801E0005},
      {"odd-sized wide string", u"k", 2, 3, "a\0\0"s, 0x801E0005},
      {"empty language", u"k", 2, 2, "x\0"s, 0x801E0005, ""},
      {"language with a trailing blank", u"k", 2, 2, "x\0"s, 0x801E0005, "en "},
      {"model padded with zeros", u"k", 2, 2, "x\0"s, 0x801E0005, nullptr,
       model_with_zeros.c_str()},
      {"representation that does not fit", u"k", 1, 2, "x\0"s, 0x801E0003},
      {"unknown content", u"k", 5, 1, "x", 0x801E0081},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Dct dct;
    vx_edct_entry e = entry_of(c.content, c.repr, c.data);
    e.language = c.language;
    e.model = reinterpret_cast<const unsigned char *>(c.model);
    ASSERT_EQ(add(dct, c.key, e), VX_OK);
    std::string text;
    EXPECT_EQ(write_text(dct, &text), c.status);
    // What was written before the refusal has reached the callback.
    EXPECT_EQ(text.substr(0, 10), "[Header]\r\n");
  }
  Dct dct;
  vx_edct_info info{u"trailing blank ", nullptr, nullptr, 0, 0, 0};
  ASSERT_EQ(edct_DctSetInfo(dct, &info), VX_OK);
  std::string text;
  EXPECT_EQ(write_text(dct, &text), 0x801E0005u);
}

// The reader refuses a token over 64 MB, so the writer refuses a string
// whose quoted form is longer, and writes one whose quoted form just fits.
TEST(WriteStream, RefusesAStringWhoseQuotedFormPassesTheTokenLimit) {
  const size_t limit = size_t{64} << 20;
  for (size_t length : {limit - 2, limit - 1}) {
    SCOPED_TRACE(length);
    std::string data = "a b";
    data.append(length - 3, 'x');
    data += '\0';
    Dct dct;
    ASSERT_EQ(add(dct, u"k", entry_of(2, 2, data)), VX_OK);
    data.clear();
    std::string text;
    if (length + 2 <= limit) {
      ASSERT_EQ(write_text(dct, &text), VX_OK);
      EXPECT_NE(text.find("k\t\"a bxxx"), std::string::npos);
      EXPECT_EQ(text.substr(text.size() - 6), "xxx\"\r\n");
    } else {
      EXPECT_EQ(write_text(dct, &text), 0x801E0086u);
    }
  }
}

TEST(WriteStream, RefusesArgumentsBeforeWriting) {
  Dct dct;
  Sink sink;
  EXPECT_EQ(edct_DctWriteStream(dct, nullptr, 0, &sink), 0x801E0083u);
  EXPECT_EQ(edct_DctWriteStream(dct, &Sink::write, 4, &sink), 0x801E0003u);
  uint32_t other_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 3 : 2;
  EXPECT_EQ(edct_DctWriteStream(dct, &Sink::write, other_order, &sink), 0x801E0081u);
  EXPECT_TRUE(sink.calls.empty());
}

TEST(WriteStream, CallbackFailureLeavesTheDictionaryChangeable) {
  Dct dct;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(
        add(dct,
            u"key" + std::u16string(1, u'a' + i % 26) + u"_" + std::u16string(1, u'a' + i / 26),
            entry_of(2, 2, "value\0"s)),
        VX_OK);
  }
  Sink sink;
  sink.fail_at_call = 2;
  sink.fail_with = 7;
  EXPECT_EQ(edct_DctWriteStream(dct, &Sink::write, 0, &sink), 0x801E0001u);
  EXPECT_EQ(sink.calls.size(), 2u);  // the failed callback is not called again
  int32_t result = 0;
  EXPECT_EQ(edct_DctGetCallbackError(dct, &result), VX_OK);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(add(dct, u"after", entry_of(2, 2, "x\0"s)), VX_OK);
  EXPECT_EQ(edct_DctRemoveEntry(dct, u"after"), VX_OK);
  EXPECT_EQ(edct_DctClose(dct.handle), VX_OK);
  dct.handle = vx_handle{};
}

// A write callback that closes the dictionary being written. While the walk
// runs, the writer's own iterator is open and the close names it
// (0x801E000E); the last block goes out after the walk, inside the stream
// call, and is refused as busy. The dictionary stays open and whole.
TEST(WriteStream, CloseFromTheCallbackNamesTheWritersIterator) {
  Dct dct;
  add_keys(dct, 100);
  struct Closer {
    vx_handle dct;
    std::vector<vx_status> closes;
  } closer{dct, {}};
  auto write = [](void *self, const void *, uint32_t) -> int32_t {
    auto *c = static_cast<Closer *>(self);
    c->closes.push_back(edct_DctClose(c->dct));
    return 0;
  };
  ASSERT_EQ(edct_DctWriteStream(dct, write, 0, &closer), VX_OK);
  ASSERT_GE(closer.closes.size(), 2u);
  EXPECT_EQ(std::vector<vx_status>(closer.closes.begin(), closer.closes.end() - 1),
            std::vector<vx_status>(closer.closes.size() - 1, 0x801E000Eu));
  EXPECT_EQ(closer.closes.back(), 0x801E0087u);
  vx_edct_info info{};
  ASSERT_EQ(edct_DctGetInfo(dct, &info), VX_OK);
  EXPECT_EQ(info.key_count, 100u);
  EXPECT_EQ(edct_DctFreeInfo(dct, &info), VX_OK);
}

// A write callback after which the dictionary's resource is no longer valid
// (its tag overwritten, as a caller may do to a record of its own). The walk
// does not go on without it: the step after the callback is refused with
// 0x801E000B, and so is the close of the writer's iterator, which stays open.
TEST(WriteStream, ResourceLostInTheCallbackEndsTheWalk) {
  vx_handle resource{};
  ASSERT_EQ(rsrc_Open(0, 0, nullptr, 0, &resource), VX_OK);
  auto *record = static_cast<vx_rsrc_record *>(resource.object);
  {
    Dct dct(resource);
    add_keys(dct, 200);
    struct Spoiler {
      vx_rsrc_record *record;
      int calls = 0;
    } spoiler{record};
    auto write = [](void *self, const void *, uint32_t) -> int32_t {
      auto *s = static_cast<Spoiler *>(self);
      if (++s->calls == 1) s->record->tag = 0;
      return 0;
    };
    EXPECT_EQ(edct_DctWriteStream(dct, write, 0, &spoiler), 0x801E000Bu);
    EXPECT_EQ(spoiler.calls, 2);  // the full block, then what was written of the item
    record->tag = VX_TAG_RESOURCE;
    // The iterator cannot be reached to close it: the dictionary is let go of it.
    auto *rec = static_cast<EdctDct *>(dct.handle.object);
    EXPECT_EQ(rec->open_iterators, 1u);
    rec->open_iterators = 0;
  }
  EXPECT_EQ(rsrc_Close(resource), VX_OK);
}

// ---- round trips -------------------------------------------------------------------

// A lexicon in the writer's own form, its lines shuffled: written again it is
// the same text with the keys in order and each key's entries newest first,
// byte for byte, from a read-write dictionary and from its read-only copy, in
// UTF-8 and in UTF-16. Its keys and data fall at every offset of the blocks,
// and a few need the slower forms (escapes, blanks in a key, non-ASCII keys).
TEST(StreamRoundTrip, LexiconComesBackInKeyOrderByteForByte) {
  struct Form {
    std::u16string key;
    std::string text;  // as the stream holds it
    bool enclosed;
  };
  const Form endings[] = {{u"", "", false},
                          {u"'s", "'s", false},
                          {u"caf\u00E9", "caf\xC3\xA9", false},
                          {u"\u20ACo", "\xE2\x82\xACo", false},
                          {u"a\"b", "a\\\"b", false},
                          {u"back\\slash", "back\\\\slash", false},
                          {u" york", " york", true}};
  const char *phones[] = {"AH", "B", "AW", "T", "K", "Z", "IY", "N", "S", "ER"};
  std::mt19937 rng(5);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto pronunciation = [&](int i) {
    std::string data = phones[pick(10)];
    for (int n = static_cast<int>(pick(6)); n > 0; --n) data += " "s + phones[pick(10)];
    if (i % 101 == 0) return "\"say \\\"" + data + "\\\"\"";
    return data.find(' ') == std::string::npos ? data : "\"" + data + "\"";
  };
  struct Lines {
    std::string key_text;
    std::vector<std::string> data_texts;  // its entries, newest first
  };
  std::map<std::u16string, Lines> keys;  // in the order of their UTF-16 units
  std::vector<std::pair<std::u16string, std::string>> lines;
  for (int i = 0; i < 6000; ++i) {
    const Form &ending = endings[i % 19 < 13 ? 0 : i % 7];
    std::string stem;
    for (int n = 1 + static_cast<int>(pick(3)); n > 0; --n) stem += "abcdefghij"[pick(10)];
    stem += std::to_string(i);
    const std::u16string key = std::u16string(stem.begin(), stem.end()) + ending.key;
    const std::string quote = ending.enclosed ? "\"" : "";
    keys[key].key_text = quote + stem + ending.text + quote;
    for (int n = i % 3 == 0 ? 2 : 1; n > 0; --n) lines.emplace_back(key, pronunciation(i));
  }
  std::shuffle(lines.begin(), lines.end(), rng);
  const std::string head =
      "[Header]\r\nName = Lexicon\r\n\r\n[SubHeader]\r\nLanguage = en-US\r\n"
      "Content = EDCT_CONTENT_ORTHOGRAPHIC\r\nRepresentation = EDCT_REPR_SZ_STRING\r\n\r\n"
      "[Data]\r\n";
  // A later line of a key is a newer entry, but the lines of a key that follow
  // each other come back in their order.
  std::string text = head;
  size_t run = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto &[key, data_text] = lines[i];
    Lines &of_key = keys[key];
    text += of_key.key_text + "\t" + data_text + "\r\n";
    run = i != 0 && lines[i - 1].first == key ? run + 1 : 0;
    of_key.data_texts.insert(of_key.data_texts.begin() + static_cast<ptrdiff_t>(run), data_text);
  }
  std::string want = head;
  for (const auto &[key, of_key] : keys) {
    for (const std::string &data_text : of_key.data_texts) {
      want += of_key.key_text + "\t" + data_text + "\r\n";
    }
  }
  ASSERT_GT(want.size(), size_t{150} * 1024);
  Dct dct;
  ASSERT_EQ(read_text(dct, text), VX_OK);

  ReadOnlyCopy ro(dct);
  for (vx_handle source : {dct.handle, ro.handle}) {
    Sink sink;
    ASSERT_EQ(edct_DctWriteStream(source, &Sink::write, 0, &sink), VX_OK);
    EXPECT_TRUE(sink.text == want);  // not printed: 200 KB
    EXPECT_EQ(std::count(sink.calls.begin(), sink.calls.end(), 1024u), sink.calls.size() - 1);
    std::string wide;
    ASSERT_EQ(write_text(source, &wide, host_format()), VX_OK);
    std::u16string units(wide.size() / 2, u'\0');
    std::memcpy(units.data(), wide.data(), units.size() * 2);
    EXPECT_TRUE(utf8_of(units) == want);
  }
}

// Random dictionaries whose every sub-dictionary has Language, Model and
// Engine and POS 0xFFFFFFFF: the text form carries all of them.
class RandomDictionary {
 public:
  explicit RandomDictionary(uint32_t seed) : rng_(seed) {}

  void fill(vx_handle dct) {
    const char16_t pool[] = {u'a',  u'b', u'c', u'X', u'9', u' ',   u'"',   u'\\',  u'\t',
                             u'\n', u'[', u'/', u'=', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    const char *bytes[] = {"a", "b", " ", "\"", "\\", "\t", "=", "\xC3\xA9", "\xE2\x82\xAC", "/"};
    const int subdcts = pick(1, 4);
    for (int s = 0; s < subdcts; ++s) {
      uint32_t content = static_cast<uint32_t>(pick(0, 2));
      uint32_t repr = content == 0 ? 0 : content == 1 ? 1 : static_cast<uint32_t>(pick(2, 3));
      std::string language = "lang" + std::to_string(s);
      std::string engine = "eng " + std::to_string(pick(0, 9));
      std::string model = "model" + std::to_string(s) + '\0';
      model.resize(128, ' ');
      const int keys = pick(1, 30);
      for (int k = 0; k < keys; ++k) {
        std::u16string key;
        for (int n = pick(1, 8); n > 0; --n) key += pool[pick(0, sizeof pool / 2 - 2)];
        if (key == u"[SubHeader]") continue;
        for (int e = pick(1, 3); e > 0; --e) {
          std::string data;
          if (content == 1) {
            for (int n = pick(1, 40); n > 0; --n) data += static_cast<char>(pick(0, 255));
          } else if (content == 0) {
            for (int items = pick(1, 3); items > 0; --items) {
              for (int n = pick(0, 4); n > 0; --n) data += bytes[pick(0, 8)];
              data += "z";
              data += '\0';
            }
            data += '\0';
          } else if (repr == 2) {
            for (int n = pick(1, 6); n > 0; --n) data += bytes[pick(0, 9)];
            data += '\0';
          } else {
            std::u16string text;
            for (int n = pick(1, 6); n > 0; --n) text += pool[pick(0, sizeof pool / 2 - 2)];
            text += u'\0';
            data.assign(reinterpret_cast<const char *>(text.data()), text.size() * 2);
          }
          vx_edct_entry entry = entry_of(content, repr, data);
          entry.language = language.c_str();
          entry.engine = engine.c_str();
          entry.model = reinterpret_cast<const unsigned char *>(model.data());
          ASSERT_EQ(add(dct, key, entry), VX_OK);
        }
      }
    }
    vx_edct_info info{u"Random \u00E9", u"seeded", nullptr, 0, 0, 0};
    ASSERT_EQ(edct_DctSetInfo(dct, &info), VX_OK);
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::mt19937 rng_;
};

TEST(StreamRoundTrip, RandomDictionariesReadBackEqualThroughBothKinds) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    Dct original;
    RandomDictionary(seed).fill(original);
    const std::vector<EntryValue> want = contents(original);
    for (uint32_t format : {0u, host_format()}) {
      SCOPED_TRACE(format);
      std::string text;
      ASSERT_EQ(write_text(original, &text, format), VX_OK);
      Dct copy;
      ASSERT_EQ(read_text(copy, text, format), VX_OK);
      EXPECT_EQ(contents(copy), want);
      EXPECT_EQ(info_name(copy), u"Random \u00E9");
      std::string again;
      ASSERT_EQ(write_text(copy, &again, format), VX_OK);
      EXPECT_EQ(again, text);

      // The same through a read-only dictionary over the archive image.
      std::string from_ro;
      {
        ReadOnlyCopy ro(original);
        EXPECT_EQ(write_text(ro, &from_ro, format), VX_OK);
      }
      Dct copy2;
      ASSERT_EQ(read_text(copy2, from_ro, format), VX_OK);
      EXPECT_EQ(contents(copy2), want);
    }
  }
}

// A byte stream in UTF-8 is written straight into the block where it can be;
// the UTF-16 stream is quoted in buffers and converted item by item. Both
// carry the same text.
TEST(StreamRoundTrip, Utf8StreamIsTheUtf16StreamInUtf8) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    Dct original;
    RandomDictionary(seed).fill(original);
    std::string bytes, wide;
    ASSERT_EQ(write_text(original, &bytes, 0), VX_OK);
    ASSERT_EQ(write_text(original, &wide, host_format()), VX_OK);
    std::u16string units(wide.size() / 2, u'\0');
    std::memcpy(units.data(), wide.data(), units.size() * 2);
    EXPECT_EQ(bytes, utf8_of(units));
  }
}

// ---- allocation failures -------------------------------------------------------------

TEST(StreamFaults, ReadAndWriteFailCleanlyWhenMemoryRunsOut) {
  Dct source;
  RandomDictionary(99).fill(source);
  std::string text;
  ASSERT_EQ(write_text(source, &text), VX_OK);
  const std::vector<EntryValue> want = contents(source);

  // After each failure the dictionary holds what was read before it, and can
  // be walked and closed.
  vx_handle dct{};
  auto close = [&] {
    if (dct.object == nullptr) return;
    std::vector<EntryValue> got = contents(dct);
    EXPECT_LE(got.size(), want.size());
    EXPECT_EQ(edct_DctClose(dct), VX_OK);
    dct = vx_handle{};
  };
  fault::AllocFailureResult read = fault::run_alloc_failures({
      .operation =
          [&] {
            vx_status status = edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &dct);
            if (failed(status)) return status;
            return read_text(dct, text);
          },
      .expected_status = 0x801E0086,
      .cleanup = close,
      .any_module = true,  // the dictionary's secure object
  });
  ASSERT_NE(dct.object, nullptr);
  EXPECT_EQ(contents(dct), want);
  close();
  EXPECT_TRUE(read.ok);
  EXPECT_GT(read.failed_attempts, 10u);

  fault::AllocFailureResult write = fault::run_alloc_failures({
      .operation =
          [&] {
            std::string out;
            vx_status status = write_text(source, &out);
            if (!failed(status)) {
              EXPECT_EQ(out, text);
            }
            return status;
          },
      .expected_status = 0x801E0086,
      .unchanged = [&] { return contents(source) == want; },
      .any_module = true,
  });
  EXPECT_TRUE(write.ok);
  EXPECT_GT(write.failed_attempts, 3u);
}

}  // namespace
}  // namespace vx::testing
