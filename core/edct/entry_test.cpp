// Entries of read-write dictionaries: sub-dictionaries by attributes, Notify,
// filters, order, removal and the null-argument rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/edct/dct_testing.h"
#include "core/edct/edct_internal.h"

namespace vx {
namespace {

using testing::make_entry;
using testing::RwDictionary;
using Strings = std::vector<std::string>;

using Entries = RwDictionary;

TEST_F(Entries, EqualAttributesShareOneSubDictionary) {
  ASSERT_EQ(add(u"ab", make_entry(EDCT_CONTENT_USERWORDS, "x", "en")), VX_OK);
  ASSERT_EQ(add(u"cd", make_entry(EDCT_CONTENT_USERWORDS, "y", "en")), VX_OK);
  ASSERT_EQ(edct_CountSubDcts(rec_), 1u);
  EXPECT_EQ(rec_->subdcts->key_count, 2u);
  EXPECT_EQ(rec_->subdcts->entry_count, 2u);
  EXPECT_EQ(rec_->key_count, 2u);
  EXPECT_EQ(rec_->entry_count, 2u);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].reason, EDCT_NOTIFY_NEW_KEY);
  EXPECT_EQ(calls_[1].reason, EDCT_NOTIFY_NEW_KEY);
  EXPECT_TRUE(calls_[1].has_entry);
  EXPECT_EQ(calls_[1].key, u"cd");
}

TEST_F(Entries, OneKeyUnderTwoContentsMakesTwoSubDictionaries) {
  ASSERT_EQ(add(u"K", make_entry(EDCT_CONTENT_USERWORDS, "user")), VX_OK);
  ASSERT_EQ(add(u"K", make_entry(EDCT_CONTENT_ORTHOGRAPHIC, "orth")), VX_OK);
  EXPECT_EQ(edct_CountSubDcts(rec_), 2u);
  EXPECT_EQ(rec_->key_count, 1u);
  EXPECT_EQ(rec_->entry_count, 2u);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].reason, EDCT_NOTIFY_NEW_KEY);
  EXPECT_EQ(calls_[1].reason, EDCT_NOTIFY_ADDED);

  vx_edct_filter orthographic{EDCT_CONTENT_ORTHOGRAPHIC, EDCT_ANY, nullptr, nullptr, nullptr};
  EXPECT_EQ(lookup(u"K", &orthographic), Strings{"orth"});
  // Without a filter: sub-dictionaries in creation order.
  EXPECT_EQ(lookup(u"K"), (Strings{"user", "orth"}));
}

TEST_F(Entries, EveryAttributeSeparatesSubDictionaries) {
  unsigned char model_a[EDCT_MODEL_SIZE] = {};
  unsigned char model_b[EDCT_MODEL_SIZE] = {};
  model_b[EDCT_MODEL_SIZE - 1] = 1;  // differs in the last byte only
  const vx_edct_entry variants[] = {
      make_entry(1, "base", "en", model_a, "e1", 5, EDCT_REPR_BINARY),
      make_entry(2, "content", "en", model_a, "e1", 5, EDCT_REPR_BINARY),
      make_entry(1, "repr", "en", model_a, "e1", 5, EDCT_REPR_SZ_STRING),
      make_entry(1, "pos", "en", model_a, "e1", 6, EDCT_REPR_BINARY),
      make_entry(1, "lang", "de", model_a, "e1", 5, EDCT_REPR_BINARY),
      make_entry(1, "nolang", nullptr, model_a, "e1", 5, EDCT_REPR_BINARY),
      make_entry(1, "model", "en", model_b, "e1", 5, EDCT_REPR_BINARY),
      make_entry(1, "nomodel", "en", nullptr, "e1", 5, EDCT_REPR_BINARY),
      make_entry(1, "engine", "en", model_a, "e2", 5, EDCT_REPR_BINARY),
      make_entry(1, "noengine", "en", model_a, nullptr, 5, EDCT_REPR_BINARY),
  };
  for (const auto &v : variants) ASSERT_EQ(add(u"w", v), VX_OK);
  EXPECT_EQ(edct_CountSubDcts(rec_), std::size(variants));
  // Equal attributes in fresh buffers find the first sub-dictionary again.
  unsigned char model_copy[EDCT_MODEL_SIZE] = {};
  std::string en = "en", e1 = "e1";
  ASSERT_EQ(add(u"w", make_entry(1, "again", en.c_str(), model_copy, e1.c_str(), 5)), VX_OK);
  EXPECT_EQ(edct_CountSubDcts(rec_), std::size(variants));
  EXPECT_EQ(rec_->subdcts->entry_count, 2u);
  EXPECT_EQ(rec_->key_count, 1u);
  EXPECT_EQ(rec_->entry_count, std::size(variants) + 1);
}

// Filters over three sub-dictionaries: one with every attribute, one without
// Language, Model and Engine, one of another Content and POS.
struct FilterCase {
  const char *name;
  uint32_t content, pos;
  const char *language;
  int model;  // 0 none, 1 the stored Model, 2 another Model
  const char *engine;
  Strings expected;
};

class EntryFilters : public RwDictionary, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(EntryFilters, SelectMatchingSubDictionaries) {
  static unsigned char model_a[EDCT_MODEL_SIZE] = {7};
  ASSERT_EQ(add(u"k", make_entry(1, "full", "en", model_a, "eng", 3)), VX_OK);
  ASSERT_EQ(add(u"k", make_entry(1, "bare", nullptr, nullptr, nullptr, 3)), VX_OK);
  ASSERT_EQ(add(u"k", make_entry(2, "other", "en", model_a, "eng", 4)), VX_OK);
  const FilterCase &c = GetParam();
  unsigned char model_z[EDCT_MODEL_SIZE] = {9};
  const unsigned char *models[] = {nullptr, model_a, model_z};
  vx_edct_filter filter{c.content, c.pos, c.language, models[c.model], c.engine};
  vx_status status = VX_OK;
  EXPECT_EQ(lookup(u"k", &filter, &status), c.expected);
  EXPECT_EQ(status, c.expected.empty() ? kEdctNotFound : VX_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryFilters,
    ::testing::Values(
        FilterCase{"any", EDCT_ANY, EDCT_ANY, nullptr, 0, nullptr, {"full", "bare", "other"}},
        FilterCase{"content", 1, EDCT_ANY, nullptr, 0, nullptr, {"full", "bare"}},
        FilterCase{"pos", EDCT_ANY, 4, nullptr, 0, nullptr, {"other"}},
        FilterCase{"language", EDCT_ANY, EDCT_ANY, "en", 0, nullptr, {"full", "bare", "other"}},
        FilterCase{"other_language", EDCT_ANY, EDCT_ANY, "de", 0, nullptr, {"bare"}},
        FilterCase{"model", 1, EDCT_ANY, nullptr, 1, nullptr, {"full", "bare"}},
        FilterCase{"other_model", EDCT_ANY, EDCT_ANY, nullptr, 2, nullptr, {"bare"}},
        FilterCase{"other_engine", EDCT_ANY, EDCT_ANY, nullptr, 0, "x", {"bare"}},
        FilterCase{"nothing", 0, EDCT_ANY, nullptr, 0, nullptr, {}}),
    [](const ::testing::TestParamInfo<FilterCase> &info) { return std::string(info.param.name); });

TEST_F(Entries, NewestEntryOfAKeyComesFirst) {
  ASSERT_EQ(add(u"K", make_entry(1, "X")), VX_OK);
  ASSERT_EQ(add(u"K", make_entry(1, "Y")), VX_OK);
  EXPECT_EQ(lookup(u"K"), (Strings{"Y", "X"}));
  EXPECT_EQ(rec_->key_count, 1u);
  EXPECT_EQ(rec_->subdcts->key_count, 1u);
  EXPECT_EQ(rec_->subdcts->entry_count, 2u);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].reason, EDCT_NOTIFY_ADDED);
}

TEST_F(Entries, RemovalTakesEveryEntryOfTheKeyAndNotifiesOnce) {
  ASSERT_EQ(add(u"K", make_entry(1, "X")), VX_OK);
  ASSERT_EQ(add(u"K", make_entry(1, "Y")), VX_OK);
  ASSERT_EQ(add(u"K", make_entry(2, "Z")), VX_OK);
  ASSERT_EQ(add(u"L", make_entry(1, "W")), VX_OK);
  calls_.clear();
  ASSERT_EQ(edct_DctRemoveEntry(dct_, u"K"), VX_OK);
  EXPECT_EQ(rec_->entry_count, 1u);
  EXPECT_EQ(rec_->key_count, 1u);
  EXPECT_EQ(rec_->subdcts->entry_count, 1u);
  EXPECT_EQ(rec_->subdcts->key_count, 1u);
  EXPECT_EQ(rec_->subdcts->next->entry_count, 0u);
  EXPECT_EQ(rec_->subdcts->next->key_count, 0u);
  // Empty sub-dictionaries stay until the dictionary is closed.
  EXPECT_EQ(edct_CountSubDcts(rec_), 2u);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].reason, EDCT_NOTIFY_REMOVED);
  EXPECT_FALSE(calls_[0].has_entry);

  EXPECT_EQ(edct_DctRemoveEntry(dct_, u"K"), 0x801E0000u);
  EXPECT_EQ(calls_.size(), 1u);
  vx_status status = VX_OK;
  EXPECT_TRUE(lookup(u"K", nullptr, &status).empty());
  EXPECT_EQ(status, 0x801E0000u);
  EXPECT_EQ(lookup(u"L"), Strings{"W"});
}

TEST_F(Entries, NotifyErrorStopsTheAddAfterTheEntry) {
  answer_ = 7;
  const vx_edct_entry two[] = {make_entry(1, "first"), make_entry(1, "second")};
  EXPECT_EQ(edct_DctAddEntry(dct_, u"K", two, 2), 0x801E000Cu);
  EXPECT_EQ(lookup(u"K"), Strings{"first"});
  EXPECT_EQ(rec_->entry_count, 1u);
  int32_t result = 0;
  ASSERT_EQ(edct_DctGetCallbackError(dct_, &result), VX_OK);
  EXPECT_EQ(result, 7);

  // Removal keeps the key removed when Notify refuses; an accepting call
  // resets the stored result to 0.
  EXPECT_EQ(edct_DctRemoveEntry(dct_, u"K"), 0x801E000Cu);
  EXPECT_EQ(rec_->entry_count, 0u);
  answer_ = 0;
  ASSERT_EQ(add(u"M", make_entry(1, "m")), VX_OK);
  ASSERT_EQ(edct_DctGetCallbackError(dct_, &result), VX_OK);
  EXPECT_EQ(result, 0);
}

// A Notify that closes its own dictionary (and, on the first add, adds one
// more entry through it). The close is refused while the call that notifies
// is in progress; the call completes on the record it still holds.
TEST(NotifyReentry, CloseFromNotifyIsRefusedWhileTheCallIsInProgress) {
  struct Calls {
    std::vector<vx_status> closes;
    bool nested = false;
  } calls;
  auto notify = [](vx_handle dct, uint32_t, const vx_wchar *, const vx_edct_entry *,
                   void *data) -> int32_t {
    auto *c = static_cast<Calls *>(data);
    if (!c->nested) {
      c->nested = true;
      const vx_edct_entry inner = make_entry(1, "inner");
      EXPECT_EQ(edct_DctAddEntry(dct, u"N", &inner, 1), VX_OK);
    }
    c->closes.push_back(edct_DctClose(dct));
    return 0;
  };
  vx_handle dct;
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, notify, &calls, &dct), VX_OK);
  const vx_edct_entry entry = make_entry(1, "outer");
  EXPECT_EQ(edct_DctAddEntry(dct, u"K", &entry, 1), VX_OK);
  EXPECT_EQ(edct_DctRemoveEntry(dct, u"K"), VX_OK);
  // The nested add's Notify, the outer add's, the removal's.
  EXPECT_EQ(calls.closes, (std::vector<vx_status>(3, 0x801E0087u)));
  vx_edct_info info{};
  ASSERT_EQ(edct_DctGetInfo(dct, &info), VX_OK);
  EXPECT_EQ(info.key_count, 1u);  // N
  EXPECT_EQ(info.entry_count, 1u);
  EXPECT_EQ(edct_DctFreeInfo(dct, &info), VX_OK);
  // Once no call is in progress the close goes through.
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

// A Notify that opens an iterator on its dictionary during the first entry of
// a two-entry add. The second entry is refused as a plain add is while an
// iterator is open, so the dictionary the iterator walks holds what it held
// when the iterator was opened. (The iterator is used only after the add: a
// call on it from within Notify would take its lock under the dictionary's.)
TEST(NotifyReentry, IteratorOpenedByNotifyRefusesTheRestOfTheAdd) {
  struct Seen {
    int calls = 0;
    vx_handle it{};
  } seen;
  auto notify = [](vx_handle dct, uint32_t, const vx_wchar *, const vx_edct_entry *,
                   void *data) -> int32_t {
    auto *s = static_cast<Seen *>(data);
    if (++s->calls == 1) {
      EXPECT_EQ(edct_DctItOpen(g_vxNullHandle, dct, &s->it), VX_OK);
    }
    return 0;
  };
  vx_handle dct;
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, notify, &seen, &dct), VX_OK);
  const vx_edct_entry two[] = {make_entry(1, "first"), make_entry(1, "second")};
  EXPECT_EQ(edct_DctAddEntry(dct, u"K", two, 2), 0x801E000Eu);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(static_cast<EdctDct *>(dct.object)->entry_count, 1u);
  const vx_wchar *key = nullptr;
  const vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(edct_DctItCurrent(seen.it, &key, &entries, &count, nullptr), VX_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::u16string(key), u"K");
  EXPECT_EQ(testing::data_of(entries[0]), "first");
  EXPECT_EQ(edct_DctItClose(seen.it), VX_OK);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

// A Notify that closes its dictionary while an iterator it opened is open:
// the close names the open iterator (0x801E000E) before the call in progress.
TEST(NotifyReentry, CloseFromNotifyNamesTheOpenIteratorFirst) {
  struct Closes {
    vx_status with_iterator = VX_OK, without = VX_OK;
  } closes;
  auto notify = [](vx_handle dct, uint32_t, const vx_wchar *, const vx_edct_entry *,
                   void *data) -> int32_t {
    auto *c = static_cast<Closes *>(data);
    vx_handle it;
    EXPECT_EQ(edct_DctItOpen(g_vxNullHandle, dct, &it), VX_OK);
    c->with_iterator = edct_DctClose(dct);
    EXPECT_EQ(edct_DctItClose(it), VX_OK);
    c->without = edct_DctClose(dct);
    return 0;
  };
  vx_handle dct;
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, notify, &closes, &dct), VX_OK);
  const vx_edct_entry entry = make_entry(1, "e");
  EXPECT_EQ(edct_DctAddEntry(dct, u"K", &entry, 1), VX_OK);
  EXPECT_EQ(closes.with_iterator, 0x801E000Eu);
  EXPECT_EQ(closes.without, 0x801E0087u);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

// A chain of Notify callbacks, each adding to the next dictionary, so that
// one thread is inside calls on more dictionaries at once than its first
// block of gate slots holds. At the deepest level every dictionary of the
// chain is looked up and closed: the lookups pass as nested calls and every
// close is refused as busy, which needs each dictionary's slot found again,
// in the first block and in the one chained to it.
TEST(NotifyReentry, CallsNestedInMoreDictionariesThanOneSlotBlockHolds) {
  constexpr int kDepth = 20;
  struct Chain {
    vx_handle dcts[kDepth];
    std::vector<vx_status> lookups, closes;
  } chain;
  auto notify = [](vx_handle dct, uint32_t, const vx_wchar *, const vx_edct_entry *,
                   void *data) -> int32_t {
    auto *c = static_cast<Chain *>(data);
    int level = 0;
    while (c->dcts[level].object != dct.object) ++level;
    if (level + 1 < kDepth) {
      const vx_edct_entry next = make_entry(1, "next");
      EXPECT_EQ(edct_DctAddEntry(c->dcts[level + 1], u"K", &next, 1), VX_OK);
      return 0;
    }
    for (vx_handle each : c->dcts) {
      vx_edct_entry *entries = nullptr;
      uint32_t count = 0;
      c->lookups.push_back(edct_DctGetEntryData(each, u"K", nullptr, &entries, &count));
      if (count != 0) edct_DctFreeEntryData(each, entries, count);
      c->closes.push_back(edct_DctClose(each));
    }
    return 0;
  };
  for (vx_handle &dct : chain.dcts) {
    ASSERT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, notify, &chain, &dct), VX_OK);
  }
  const vx_edct_entry first = make_entry(1, "first");
  EXPECT_EQ(edct_DctAddEntry(chain.dcts[0], u"K", &first, 1), VX_OK);
  // Each add's entry is in before its Notify runs: all are found.
  EXPECT_EQ(chain.lookups, std::vector<vx_status>(kDepth, VX_OK));
  EXPECT_EQ(chain.closes, std::vector<vx_status>(kDepth, 0x801E0087u));
  // Out of the calls, every close goes through and the handles are stale.
  for (vx_handle dct : chain.dcts) EXPECT_EQ(edct_DctClose(dct), VX_OK);
  for (vx_handle dct : chain.dcts) EXPECT_EQ(edct_DctClose(dct), 0x80010189u);
}

TEST_F(Entries, ReturnedEntriesAreIndependentCopies) {
  unsigned char model[EDCT_MODEL_SIZE];
  for (unsigned i = 0; i < EDCT_MODEL_SIZE; ++i) model[i] = static_cast<unsigned char>(i);
  std::string language = "fr", engine = "tts", data = std::string("a\0b", 3);
  ASSERT_EQ(add(u"K", make_entry(2, data, language.c_str(), model, engine.c_str(), 9,
                                 EDCT_REPR_SZ_STRING)),
            VX_OK);
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(edct_DctGetEntryData(dct_, u"K", nullptr, &entries, &count), VX_OK);
  ASSERT_EQ(edct_DctRemoveEntry(dct_, u"K"),
            VX_OK);  // the copies outlive the entry
  language = "xx";
  ASSERT_EQ(count, 1u);
  const vx_edct_entry &e = entries[0];
  EXPECT_EQ(e.content, 2u);
  EXPECT_EQ(e.representation, EDCT_REPR_SZ_STRING);
  EXPECT_EQ(e.pos, 9u);
  EXPECT_STREQ(e.language, "fr");
  EXPECT_STREQ(e.engine, "tts");
  EXPECT_EQ(0, memcmp(e.model, model, EDCT_MODEL_SIZE));
  EXPECT_NE(e.model, model);
  EXPECT_EQ(testing::data_of(e), data);
  EXPECT_EQ(edct_DctFreeEntryData(dct_, entries, count), VX_OK);
}

TEST_F(Entries, EmptyDataIsStoredAndReturned) {
  ASSERT_EQ(add(u"", make_entry(1, "")), VX_OK);
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(edct_DctGetEntryData(dct_, u"", nullptr, &entries, &count), VX_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(entries[0].size, 0u);
  EXPECT_EQ(entries[0].language, nullptr);
  EXPECT_EQ(edct_DctFreeEntryData(dct_, entries, count), VX_OK);
}

TEST_F(Entries, NullArgumentsAreRefused) {
  vx_edct_entry entry = make_entry(1, "x");
  vx_edct_entry *entries = reinterpret_cast<vx_edct_entry *>(8);
  uint32_t count = 5;
  EXPECT_EQ(edct_DctAddEntry(dct_, nullptr, &entry, 1), 0x801E0083u);
  EXPECT_EQ(edct_DctAddEntry(dct_, u"k", nullptr, 0), 0x801E0083u);
  EXPECT_EQ(edct_DctRemoveEntry(dct_, nullptr), 0x801E0083u);
  EXPECT_EQ(edct_DctGetEntryData(dct_, nullptr, nullptr, &entries, &count), 0x801E0083u);
  EXPECT_EQ(edct_DctGetEntryData(dct_, u"k", nullptr, nullptr, &count), 0x801E0083u);
  EXPECT_EQ(edct_DctGetEntryData(dct_, u"k", nullptr, &entries, nullptr), 0x801E0083u);
  EXPECT_EQ(edct_DctFreeEntryData(dct_, nullptr, 0), VX_OK);  // count 0 first
  EXPECT_EQ(edct_DctFreeEntryData(dct_, nullptr, 1), 0x801E0083u);
  // A null data address with a size would be read: refused, nothing added.
  entry.data = nullptr;
  EXPECT_EQ(edct_DctAddEntry(dct_, u"k", &entry, 1), 0x801E0083u);
  EXPECT_EQ(edct_DctAddEntry(dct_, u"k", &entry, 0), VX_OK);
  EXPECT_EQ(rec_->entry_count, 0u);
  EXPECT_EQ(edct_CountSubDcts(rec_), 0u);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(Entries, EntryLargerThanTheStoreCanSizeIsInvalidData) {
  const char byte = 'x';  // never read: the size is refused first
  for (uint32_t size : {0x80000000u, 0xFFFFFFFFu}) {
    vx_edct_entry entry = make_entry(1, "");
    entry.data = &byte;
    entry.size = size;
    EXPECT_EQ(edct_DctAddEntry(dct_, u"k", &entry, 1), 0x801E0005u) << size;
  }
  EXPECT_EQ(rec_->entry_count, 0u);
  EXPECT_EQ(edct_CountSubDcts(rec_), 0u);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(Entries, NotFoundLeavesTheOutputsNone) {
  ASSERT_EQ(add(u"a", make_entry(1, "x")), VX_OK);
  vx_edct_entry *entries = reinterpret_cast<vx_edct_entry *>(8);
  uint32_t count = 5;
  EXPECT_EQ(edct_DctGetEntryData(dct_, u"b", nullptr, &entries, &count), 0x801E0000u);
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(count, 0u);
}

// Seeded random adds and removes against a std::multimap of (key, content)
// to data, checking the counts and every lookup.
TEST_F(Entries, MatchesAMultimapOracle) {
  std::mt19937 rng(20261222);
  const std::u16string keys[] = {u"a", u"b", u"B", u"ab", u"\u00e9t\u00e9", u"\xd800", u""};
  std::map<std::u16string, std::vector<std::pair<uint32_t, std::string>>> oracle;  // newest last
  for (int step = 0; step < 600; ++step) {
    const std::u16string &key = keys[rng() % std::size(keys)];
    if (rng() % 5 == 0) {
      vx_status status = edct_DctRemoveEntry(dct_, key.c_str());
      EXPECT_EQ(status, oracle.count(key) ? VX_OK : kEdctNotFound);
      oracle.erase(key);
    } else {
      uint32_t content = rng() % 3;
      std::string data = std::to_string(step);
      ASSERT_EQ(add(key, make_entry(content, data)), VX_OK);
      oracle[key].push_back({content, data});
    }
    uint32_t entries = 0;
    for (auto &[k, list] : oracle) entries += static_cast<uint32_t>(list.size());
    ASSERT_EQ(rec_->key_count, oracle.size());
    ASSERT_EQ(rec_->entry_count, entries);
  }
  for (const auto &key : keys) {
    // Expected: by sub-dictionary creation order, newest first within one.
    Strings expected;
    for (const EdctSubDct *sub = rec_->subdcts; sub != nullptr; sub = sub->next) {
      auto it = oracle.find(key);
      if (it == oracle.end()) break;
      for (auto e = it->second.rbegin(); e != it->second.rend(); ++e) {
        if (e->first == sub->content) expected.push_back(e->second);
      }
    }
    EXPECT_EQ(lookup(key), expected);
  }
}

// Seeded random adds and removes over five times as many attribute sets as
// the list has walked sub-dictionaries, against an oracle: the reason of every
// add, the counts, the list's order and every lookup. Half-way the dictionary
// is archived and opened again read-write, and the run goes on in the copy,
// which must find its loaded sub-dictionaries and keys as the original did.
TEST_F(Entries, ManySubDictionariesMatchAnOracle) {
  constexpr uint32_t kSets = 5 * kEdctWalkedSubDcts;
  static const unsigned char model[EDCT_MODEL_SIZE] = {9};
  std::vector<std::string> languages;
  for (uint32_t i = 0; i < kSets; ++i) languages.push_back("l" + std::to_string(i / 3));
  // Set i: Content i mod 3 and a Language of its own, some without one, some
  // with a Model or an Engine (no two sets are equal).
  auto set_entry = [&](uint32_t i, const std::string &data) {
    return make_entry(i % 3, data, i % 11 == 0 ? nullptr : languages[i].c_str(),
                      i % 5 == 0 ? model : nullptr, i % 4 == 0 ? "e" : nullptr);
  };
  constexpr uint32_t kKeys = 150;
  auto key_of = [](uint32_t k) {
    return u"k" + std::u16string{char16_t(u'0' + k % 10), char16_t(u'a' + k / 10)};
  };
  std::vector<uint32_t> order;                                   // the sets in sub-dictionary order
  std::map<std::u16string, std::map<uint32_t, Strings>> oracle;  // key, set: data newest last
  auto entry_total = [&] {
    uint32_t n = 0;
    for (const auto &[key, sets] : oracle) {
      for (const auto &[set, data] : sets) n += static_cast<uint32_t>(data.size());
    }
    return n;
  };
  auto check_lookups = [&] {
    uint32_t position = 0;
    for (const EdctSubDct *sub = rec_->subdcts; sub != nullptr; sub = sub->next, ++position) {
      ASSERT_LT(position, order.size());
      const vx_edct_entry want = set_entry(order[position], "");
      EXPECT_EQ(sub->content, want.content) << position;
      EXPECT_EQ(sub->language == nullptr, want.language == nullptr) << position;
      if (sub->language != nullptr && want.language != nullptr) {
        EXPECT_STREQ(sub->language, want.language) << position;
      }
    }
    EXPECT_EQ(position, order.size());
    for (uint32_t k = 0; k < kKeys; ++k) {
      const std::u16string key = key_of(k);
      Strings expected;
      auto found = oracle.find(key);
      for (uint32_t set : order) {
        if (found == oracle.end() || found->second.count(set) == 0) continue;
        const Strings &data = found->second.at(set);
        expected.insert(expected.end(), data.rbegin(), data.rend());
      }
      EXPECT_EQ(lookup(key), expected) << k;
    }
  };

  std::mt19937 rng(20261225);
  for (int step = 0; step < 6000; ++step) {
    if (step == 3000) {
      check_lookups();
      // The copy: its blocks load in list order, a key's entries of one
      // sub-dictionary oldest first.
      uint32_t size = 0;
      ASSERT_EQ(edct_DctArchive(dct_, nullptr, &size, 0, 0), VX_OK);
      std::vector<uint32_t> image(size / 4 + 1);
      ASSERT_EQ(edct_DctArchive(dct_, image.data(), &size, 0, 0), VX_OK);
      ASSERT_EQ(edct_DctClose(dct_), VX_OK);
      ASSERT_EQ(
          edct_DctOpen(g_vxNullHandle, image.data(), 0, &RwDictionary::record_notify, this, &dct_),
          VX_OK);
      rec_ = static_cast<EdctDct *>(dct_.object);
      for (auto &[key, sets] : oracle) {
        for (auto &[set, data] : sets) std::reverse(data.begin(), data.end());
      }
    }
    const std::u16string key = key_of(rng() % kKeys);
    calls_.clear();
    if (rng() % 8 == 0) {
      const bool held = oracle.count(key) != 0;
      ASSERT_EQ(edct_DctRemoveEntry(dct_, key.c_str()), held ? VX_OK : kEdctNotFound) << step;
      ASSERT_EQ(calls_.size(), held ? 1u : 0u);
      oracle.erase(key);
    } else {
      const uint32_t set = rng() % kSets;
      const std::string data = std::to_string(step);
      const uint32_t reason = oracle.count(key) != 0 ? EDCT_NOTIFY_ADDED : EDCT_NOTIFY_NEW_KEY;
      ASSERT_EQ(add(key, set_entry(set, data)), VX_OK) << step;
      ASSERT_EQ(calls_.size(), 1u);
      ASSERT_EQ(calls_[0].reason, reason) << step;
      if (std::find(order.begin(), order.end(), set) == order.end()) order.push_back(set);
      oracle[key][set].push_back(data);
    }
    ASSERT_EQ(rec_->key_count, oracle.size()) << step;
    ASSERT_EQ(rec_->entry_count, entry_total()) << step;
    ASSERT_EQ(edct_CountSubDcts(rec_), order.size()) << step;
  }
  EXPECT_EQ(order.size(), kSets);
  check_lookups();
}

}  // namespace
}  // namespace vx
