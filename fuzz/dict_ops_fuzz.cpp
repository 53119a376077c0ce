// Fuzz target for the dictionary operations: the input is decoded into a
// sequence of adds, removals, lookups, info changes, iterator walks and
// archive-and-reopen steps (read-write or read-only, plain or scrambled) on
// one dictionary, and
// every result is checked against a plain model of it: the sub-dictionaries
// in creation order and, per key and sub-dictionary, the entries oldest
// first. A mismatch aborts with the line of the failed check.
//
// Each operation takes its first byte as the opcode and reads its arguments
// from the bytes after it; a short input reads zeros.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/edct/edct_internal.h"

namespace {

using namespace vx;

[[noreturn]] void mismatch(const char *what, int line) {
  std::fprintf(stderr, "dict_ops: check failed at line %d: %s\n", line, what);
  std::abort();
}
#define CHECK(condition)                              \
  do {                                                \
    if (!(condition)) mismatch(#condition, __LINE__); \
  } while (0)

struct Reader {
  const uint8_t *at;
  size_t left;
  uint8_t next() {
    if (left == 0) return 0;
    --left;
    return *at++;
  }
};

// The values the decoder picks from: keys that cover empty, ASCII, case,
// non-ASCII (kept as UTF-8 in an image when shorter), a lone surrogate and a
// pair; attribute texts, Models and info texts, index 0 meaning none.
const std::u16string kKeys[] = {u"",       u"a",          u"b", u"B", u"ab", u"\u00e9t\u00e9",
                                u"\xd800", u"z\U0001F600"};
const char *const kAttributeTexts[] = {nullptr, "en", "fr"};
const unsigned char *model_block(uint32_t index) {
  static unsigned char blocks[2][EDCT_MODEL_SIZE];
  static bool made = false;
  if (!made) {
    for (uint32_t i = 0; i < EDCT_MODEL_SIZE; ++i) {
      blocks[0][i] = static_cast<unsigned char>(i);
      blocks[1][i] = static_cast<unsigned char>(i == EDCT_MODEL_SIZE - 1 ? 0xFF : i);
    }
    made = true;
  }
  return index == 0 ? nullptr : blocks[index - 1];
}
const vx_wchar *const kInfoTexts[] = {nullptr, u"", u"Name", u"\u00e9\u00e8"};
constexpr uint32_t kPosValues[] = {0, 7, EDCT_ANY};

// The six attributes of an entry, by index into the tables above.
struct Attributes {
  uint32_t content, representation, pos;
  uint32_t language, model, engine;  // 0: none
  bool operator==(const Attributes &) const = default;
};

Attributes read_attributes(Reader &in) {
  const uint8_t a = in.next();
  const uint8_t b = in.next();
  return {a % 3u, (a / 3u) % 4u, kPosValues[(a / 12u) % 3u], b % 3u, (b / 3u) % 3u, (b / 9u) % 3u};
}

uint32_t text_index(const char *text) {
  if (text == nullptr) return 0;
  for (uint32_t i = 1; i < 3; ++i) {
    if (std::strcmp(text, kAttributeTexts[i]) == 0) return i;
  }
  mismatch("attribute text from no entry", __LINE__);
}

uint32_t model_index(const unsigned char *model) {
  if (model == nullptr) return 0;
  for (uint32_t i = 1; i < 3; ++i) {
    if (std::memcmp(model, model_block(i), EDCT_MODEL_SIZE) == 0) return i;
  }
  mismatch("Model from no entry", __LINE__);
}

Attributes attributes_of(const vx_edct_entry &e) {
  return {
      e.content,           e.representation, e.pos, text_index(e.language), model_index(e.model),
      text_index(e.engine)};
}

struct Filter {
  vx_edct_filter record;
  Attributes wanted;  // content and pos may be EDCT_ANY; indices 0: any
};

// A filter field that is given matches a read-write sub-dictionary that
// lacks the field, but only a read-only view that has it equal.
bool matches(const Attributes &sub, const Filter *f, bool read_only) {
  if (f == nullptr) return true;
  const Attributes &w = f->wanted;
  if (w.content != EDCT_ANY && w.content != sub.content) return false;
  if (w.pos != EDCT_ANY && w.pos != sub.pos) return false;
  auto field = [read_only](uint32_t wanted, uint32_t have) {
    return wanted == 0 || (have == 0 ? !read_only : wanted == have);
  };
  return field(w.language, sub.language) && field(w.model, sub.model) &&
         field(w.engine, sub.engine);
}

using Text = std::optional<std::u16string>;
Text text_of(const vx_wchar *text) { return text == nullptr ? Text{} : Text{std::u16string(text)}; }

struct Model {
  std::vector<Attributes> subs;  // creation order; never removed
  // key -> sub-dictionary index -> data, oldest first
  std::map<std::u16string, std::map<size_t, std::vector<std::string>>> entries;
  Text name, description, charset;

  size_t sub_for(const Attributes &a) {
    for (size_t i = 0; i < subs.size(); ++i) {
      if (subs[i] == a) return i;
    }
    subs.push_back(a);
    return subs.size() - 1;
  }
  uint32_t entry_count() const {
    size_t n = 0;
    for (const auto &[key, by_sub] : entries) {
      for (const auto &[sub, list] : by_sub) n += list.size();
    }
    return static_cast<uint32_t>(n);
  }
  // A dictionary loaded from an image adds a key's stored entries newest
  // first, so it holds them in the reverse order; an image keeps no empty
  // text.
  void reload() {
    for (auto &[key, by_sub] : entries) {
      for (auto &[sub, list] : by_sub) std::reverse(list.begin(), list.end());
    }
    for (Text *t : {&name, &description, &charset}) {
      if (t->has_value() && (*t)->empty()) t->reset();
    }
  }
};

struct Notified {
  uint32_t calls = 0;
  uint32_t reason = 0;
  bool had_entry = false;
  int32_t answer = 0;
};

int32_t record_notify(vx_handle, uint32_t reason, const vx_wchar *, const vx_edct_entry *entry,
                      void *data) {
  auto *n = static_cast<Notified *>(data);
  ++n->calls;
  n->reason = reason;
  n->had_entry = entry != nullptr;
  return n->answer;
}

class Session {
 public:
  Session() {
    CHECK(edct_DctOpen(g_vxNullHandle, nullptr, 0, record_notify, &notified_, &dct_) == VX_OK);
  }
  ~Session() { CHECK(edct_DctClose(dct_) == VX_OK); }

  void run(Reader &in) {
    switch (in.next() % 8) {
      case 0:
        add(in);
        break;
      case 1:
        remove(in);
        break;
      case 2:
        lookup(in);
        break;
      case 3:
        set_info(in);
        break;
      case 4:
        reopen(in, false);
        break;
      case 5:
        reopen(in, true);
        break;
      case 6:
        walk(in);
        break;
      default:
        notified_.answer = (in.next() & 1) != 0 ? 5 : 0;
        break;
    }
    check_info();
  }

 private:
  const std::u16string &key(Reader &in) { return kKeys[in.next() % std::size(kKeys)]; }

  // The status a change gets when it is made: Notify's refusal, or none.
  vx_status after_notify() const { return notified_.answer != 0 ? kEdctNotifyError : VX_OK; }

  void add(Reader &in) {
    const std::u16string &k = key(in);
    const Attributes a = read_attributes(in);
    std::string data(in.next() % 24u, '\0');
    for (char &c : data) c = static_cast<char>(in.next());
    vx_edct_entry entry{a.content,
                        a.representation,
                        a.pos,
                        kAttributeTexts[a.language],
                        model_block(a.model),
                        kAttributeTexts[a.engine],
                        data.data(),
                        static_cast<uint32_t>(data.size())};
    const uint32_t calls = notified_.calls;
    vx_status status = edct_DctAddEntry(dct_, k.c_str(), &entry, 1);
    if (read_only_) {
      CHECK(status == kEdctReadOnly);
      CHECK(notified_.calls == calls);
      return;
    }
    CHECK(status == after_notify());
    CHECK(notified_.calls == calls + 1);
    CHECK(notified_.reason == (model_.entries.count(k) ? EDCT_NOTIFY_ADDED : EDCT_NOTIFY_NEW_KEY));
    CHECK(notified_.had_entry);
    model_.entries[k][model_.sub_for(a)].push_back(data);
    check_callback_error();
  }

  void remove(Reader &in) {
    const std::u16string &k = key(in);
    const uint32_t calls = notified_.calls;
    vx_status status = edct_DctRemoveEntry(dct_, k.c_str());
    if (read_only_) {
      CHECK(status == kEdctReadOnly);
    } else if (model_.entries.erase(k) == 0) {
      CHECK(status == kEdctNotFound);
    } else {
      CHECK(status == after_notify());
      CHECK(notified_.calls == calls + 1);
      CHECK(notified_.reason == EDCT_NOTIFY_REMOVED && !notified_.had_entry);
      check_callback_error();
      return;
    }
    CHECK(notified_.calls == calls);
  }

  void lookup(Reader &in) {
    const std::u16string &k = key(in);
    const uint8_t shape = in.next();
    Filter filter{};
    const Filter *f = nullptr;
    if (shape % 3 != 0) {
      Attributes w = read_attributes(in);
      if ((shape & 0x04) != 0) w.content = EDCT_ANY;
      if ((shape & 0x08) != 0) w.pos = EDCT_ANY;
      filter.wanted = w;
      filter.record = {w.content, w.pos, kAttributeTexts[w.language], model_block(w.model),
                       kAttributeTexts[w.engine]};
      f = &filter;
    }
    std::vector<std::pair<Attributes, std::string>> expected;
    auto it = model_.entries.find(k);
    for (size_t s = 0; it != model_.entries.end() && s < model_.subs.size(); ++s) {
      if (!matches(model_.subs[s], f, read_only_)) continue;
      auto list = it->second.find(s);
      if (list == it->second.end()) continue;
      for (auto d = list->second.rbegin(); d != list->second.rend(); ++d) {
        expected.emplace_back(model_.subs[s], *d);
      }
    }
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    vx_status status = edct_DctGetEntryData(dct_, k.c_str(), f != nullptr ? &f->record : nullptr,
                                            &entries, &count);
    if (expected.empty()) {
      CHECK(status == kEdctNotFound && entries == nullptr && count == 0);
      return;
    }
    CHECK(status == VX_OK);
    CHECK(count == expected.size());
    for (uint32_t i = 0; i < count; ++i) {
      CHECK(attributes_of(entries[i]) == expected[i].first);
      CHECK(std::string(static_cast<const char *>(entries[i].data), entries[i].size) ==
            expected[i].second);
    }
    CHECK(edct_DctFreeEntryData(dct_, entries, count) == VX_OK);
  }

  // Walks the whole dictionary with an iterator: sub-dictionaries in
  // creation order (those without keys skipped), keys in UTF-16 code-unit
  // order within each, a key's entries as a lookup gives them. Depending on
  // the input, each position is first asked for its count only, and then for
  // the key and the entries, which must be built then.
  void walk(Reader &in) {
    const bool count_first = (in.next() & 1) != 0;
    vx_handle it{};
    CHECK(edct_DctItOpen(g_vxNullHandle, dct_, &it) == VX_OK);
    for (size_t s = 0; s < model_.subs.size(); ++s) {
      bool first = true;
      for (const auto &[k, by_sub] : model_.entries) {
        auto list = by_sub.find(s);
        if (list == by_sub.end()) continue;
        uint32_t ended = 1, count = 0, fresh = 0;
        CHECK(edct_DctItHasEnded(it, &ended) == VX_OK && ended == 0);
        if (count_first) {
          CHECK(edct_DctItCurrent(it, nullptr, nullptr, &count, &fresh) == VX_OK);
          CHECK(count == list->second.size() && fresh == (first ? 1u : 0u));
        }
        const vx_wchar *key = nullptr;
        const vx_edct_entry *entries = nullptr;
        CHECK(edct_DctItCurrent(it, &key, &entries, &count, &fresh) == VX_OK);
        CHECK(key != nullptr && std::u16string(key) == k);
        CHECK(fresh == (first && !count_first ? 1u : 0u));
        CHECK(count == list->second.size());
        for (uint32_t i = 0; i < count; ++i) {
          CHECK(attributes_of(entries[i]) == model_.subs[s]);
          CHECK(std::string(static_cast<const char *>(entries[i].data), entries[i].size) ==
                list->second[count - 1 - i]);
        }
        CHECK(edct_DctItIncrement(it) == VX_OK);
        first = false;
      }
    }
    uint32_t ended = 0;
    CHECK(edct_DctItHasEnded(it, &ended) == VX_OK && ended == 1);
    CHECK(edct_DctItIncrement(it) == kEdctIteratorEnded);
    CHECK(edct_DctItClose(it) == VX_OK);
  }

  void set_info(Reader &in) {
    const vx_wchar *name = kInfoTexts[in.next() % std::size(kInfoTexts)];
    const vx_wchar *description = kInfoTexts[in.next() % std::size(kInfoTexts)];
    const vx_wchar *charset = kInfoTexts[in.next() % std::size(kInfoTexts)];
    const vx_edct_info info{name, description, charset, 0, 0, 0};
    vx_status status = edct_DctSetInfo(dct_, &info);
    if (read_only_) {
      CHECK(status == kEdctReadOnly);
      return;
    }
    CHECK(status == VX_OK);
    model_.name = text_of(name);
    model_.description = text_of(description);
    model_.charset = text_of(charset);
  }

  // Archives the dictionary (plain or scrambled) and opens the image again
  // in its place. A read-only dictionary cannot be archived; it is reopened
  // from the image it works in.
  void reopen(Reader &in, bool read_only) {
    const uint32_t header_mode = in.next() & 1;
    uint32_t size = 0;
    vx_status status = edct_DctArchive(dct_, nullptr, &size, 0, header_mode);
    std::vector<uint32_t> image;  // 4-aligned
    void *body = body_;
    if (read_only_) {
      CHECK(status == kEdctReadOnly);
      image.swap(image_);
    } else {
      CHECK(status == VX_OK);
      image.assign(size / 4 + 1, 0);
      uint32_t written = static_cast<uint32_t>(image.size() * 4);
      CHECK(edct_DctArchive(dct_, image.data(), &written, 0, header_mode) == VX_OK);
      CHECK(written == size);
      body = image.data();
    }
    CHECK(edct_DctClose(dct_) == VX_OK);
    // A scrambled image is unscrambled in place and its body opened; the
    // body alone is a plain image for the next reopening.
    CHECK(edct_DctOpen(g_vxNullHandle, body, read_only ? 1 : 0, read_only ? nullptr : record_notify,
                       &notified_, &dct_) == VX_OK);
    vx_edct_info info{};
    CHECK(edct_DctGetInfo(dct_, &info) == VX_OK);
    const bool was_scrambled = info.scrambled != 0;
    CHECK(was_scrambled == (!read_only_ && header_mode == 1));
    CHECK(edct_DctFreeInfo(dct_, &info) == VX_OK);
    body_ = static_cast<unsigned char *>(body) + (was_scrambled ? 8 : 0);
    if (!read_only) model_.reload();
    if (read_only) {
      // Views keep no empty text either, but hold the entries as stored.
      for (Text *t : {&model_.name, &model_.description, &model_.charset}) {
        if (t->has_value() && (*t)->empty()) t->reset();
      }
      image_.swap(image);  // borrowed until the next reopening
    }
    read_only_ = read_only;
  }

  void check_info() {
    vx_edct_info info{};
    CHECK(edct_DctGetInfo(dct_, &info) == VX_OK);
    CHECK(info.key_count == model_.entries.size());
    CHECK(info.entry_count == model_.entry_count());
    CHECK(text_of(info.name) == model_.name);
    CHECK(text_of(info.description) == model_.description);
    CHECK(text_of(info.character_set) == model_.charset);
    CHECK(edct_DctFreeInfo(dct_, &info) == VX_OK);
  }

  void check_callback_error() {
    int32_t result = -1;
    CHECK(edct_DctGetCallbackError(dct_, &result) == VX_OK);
    CHECK(result == notified_.answer);
  }

  vx_handle dct_{};
  Notified notified_;
  Model model_;
  bool read_only_ = false;
  std::vector<uint32_t> image_;  // what a read-only dictionary works in
  void *body_ = nullptr;         // its plain image within image_
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in{data, size};
  Session session;
  for (int step = 0; step < 256 && in.left > 0; ++step) session.run(in);
  return 0;
}
