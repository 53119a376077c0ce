// Dictionary objects: opening, closing, handles, information and version.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/edct/dct_testing.h"
#include "core/edct/edct_internal.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

using testing::make_entry;

// Drives the exported dictionary calls through handles and compares exact status words: opening in
// both modes, archiving and reopening, information, the order of argument checks, stale handles
// and refused closes. Most tests start from open_rw, or from an image built by empty_image when
// they need a read-only dictionary, whose buffer must outlive it because it is used in place. Some
// tests cast the handle's object to its record and plant counters or a resource there, which the
// next public call then acts on. Such planted values have to be put back before the last close,
// since a close refuses a dictionary with open iterators, registrations or an invalid resource.
vx_handle open_rw(uint32_t flag = 0) {
  vx_handle dct = g_vxNullHandle;
  EXPECT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, flag, nullptr, nullptr, &dct), VX_OK);
  return dct;
}

// An archive image of an empty read-write dictionary in the given header mode.
std::vector<unsigned char> empty_image(uint32_t header_mode) {
  vx_handle dct = open_rw();
  uint32_t size = 0;
  // With a null buffer the call only reports the size needed. The second call writes the image
  // into a buffer of exactly that size, so both pass the same header mode.
  EXPECT_EQ(edct_DctArchive(dct, nullptr, &size, 0, header_mode), VX_OK);
  std::vector<unsigned char> image(size);
  EXPECT_EQ(edct_DctArchive(dct, image.data(), &size, 0, header_mode), VX_OK);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
  return image;
}

TEST(DictionaryOpen, NullResourceGivesAnEmptyReadWriteDictionary) {
  vx_handle dct = open_rw();
  ASSERT_NE(dct.object, nullptr);
  // 44892 is the tag that marks a dictionary handle. The same object under 44893 is refused in
  // OtherTagsAreRefused.
  EXPECT_EQ(dct.tag, 44892u);
  auto *rec = static_cast<EdctDct *>(dct.object);
  EXPECT_EQ(rec->kind, kEdctKindReadWrite);
  EXPECT_EQ(rec->register_count, 0);
  EXPECT_EQ(rec->open_iterators, 0u);
  vx_edct_info info;
  // Filled with a non-zero pattern so that the nulls and zeros checked below can only have been
  // written by the call.
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_EQ(edct_DctGetInfo(dct, &info), VX_OK);
  EXPECT_EQ(info.name, nullptr);
  EXPECT_EQ(info.description, nullptr);
  EXPECT_EQ(info.character_set, nullptr);
  EXPECT_EQ(info.scrambled, 0u);
  EXPECT_EQ(info.key_count, 0u);
  EXPECT_EQ(info.entry_count, 0u);
  EXPECT_EQ(edct_DctFreeInfo(dct, &info), VX_OK);
  // Starts at -1 so that the 0 expected below must come from the call.
  int32_t callback = -1;
  ASSERT_EQ(edct_DctGetCallbackError(dct, &callback), VX_OK);
  EXPECT_EQ(callback, 0);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

TEST(DictionaryOpen, ReadOnlyWithoutImageIsRefused) {
  // Starts as a junk non-null handle, so the comparison with the null handle shows that the
  // refused open wrote its output.
  vx_handle dct{reinterpret_cast<void *>(8), 3};
  EXPECT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 1, nullptr, nullptr, &dct), 0x801E0004u);
  EXPECT_EQ(safeh_HandlesEqual(dct, g_vxNullHandle), 1);
}

TEST(DictionaryOpen, AnyFlagButOneOpensReadWrite) {
  // The flag is compared as a whole value. 2 shows that being non-zero is not enough for
  // read-only, and 0xFFFFFFFF, which has bit 0 set, shows that the bit alone is not enough either.
  for (uint32_t flag : {0u, 2u, 0xFFFFFFFFu}) {
    vx_handle dct = open_rw(flag);
    EXPECT_EQ(static_cast<EdctDct *>(dct.object)->kind, kEdctKindReadWrite) << flag;
    vx_edct_entry entry = make_entry(1, "x");
    // A read-only dictionary refuses an add with 0x801E0004, so success here confirms the mode by
    // behaviour and not just by the record's kind.
    EXPECT_EQ(edct_DctAddEntry(dct, u"k", &entry, 1), VX_OK) << flag;
    EXPECT_EQ(edct_DctClose(dct), VX_OK);
  }
}

TEST(DictionaryOpen, RefusesBadArguments) {
  EXPECT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, nullptr), 0x801E0083u);
  // A zeroed record under tag 7778, one off the resource tag 7777. The open passes on the
  // resource's own status, 0x80160101, and not one of the dictionary's 0x801E words.
  vx_rsrc_record fake{};
  vx_handle dct;
  EXPECT_EQ(edct_DctOpen(vx_handle{&fake, 7778}, nullptr, 0, nullptr, nullptr, &dct), 0x80160101u);
}

// A notify callback that answers 0 to everything. The tests here pass it only to read-only opens,
// which are refused, so none of them depends on it being called.
int32_t accept_all(vx_handle, uint32_t, const vx_wchar *, const vx_edct_entry *, void *) {
  return 0;
}

TEST(DictionaryOpen, ReadOnlyRefusalLeavesAScrambledImageAsItWas) {
  // Header mode 1 gives a scrambled image, which the information call reports further down as
  // scrambled equal to 1.
  std::vector<unsigned char> image = empty_image(1);
  const std::vector<unsigned char> original = image;
  vx_handle dct = g_vxNullHandle;
  // The callback is what causes the refusal: the same buffer and flag open without it below. The
  // refusal has to come before any work on the buffer, or the comparison with the saved bytes
  // would fail.
  EXPECT_EQ(edct_DctOpen(g_vxNullHandle, image.data(), 1, accept_all, nullptr, &dct), 0x801E0004u);
  EXPECT_EQ(image, original);
  // So the same buffer still opens, and says it came scrambled.
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, image.data(), 1, nullptr, nullptr, &dct), VX_OK);
  vx_edct_info info;
  ASSERT_EQ(edct_DctGetInfo(dct, &info), VX_OK);
  EXPECT_EQ(info.scrambled, 1u);
  EXPECT_EQ(edct_DctFreeInfo(dct, &info), VX_OK);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

TEST(ReadOnlyDictionary, RefusesEveryChange) {
  std::vector<unsigned char> image = empty_image(0);
  vx_handle dct = g_vxNullHandle;
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, image.data(), 1, nullptr, nullptr, &dct), VX_OK);
  EXPECT_EQ(static_cast<EdctDct *>(dct.object)->kind, kEdctKindReadOnly);
  vx_edct_entry entry = make_entry(1, "x");
  // Given a real name so that the refusal of the set below cannot come from an empty request.
  vx_edct_info info{u"n", nullptr, nullptr, 0, 0, 0};
  uint32_t size = 0;
  EXPECT_EQ(edct_DctAddEntry(dct, u"k", &entry, 1), 0x801E0004u);
  EXPECT_EQ(edct_DctRemoveEntry(dct, u"k"), 0x801E0004u);
  EXPECT_EQ(edct_DctSetInfo(dct, &info), 0x801E0004u);
  // Archiving is refused even when only the size is asked for.
  EXPECT_EQ(edct_DctArchive(dct, nullptr, &size, 0, 0), 0x801E0004u);
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  // Reading is still allowed: the empty dictionary answers 0x801E0000, key not found, and not the
  // read-only word 0x801E0004.
  EXPECT_EQ(edct_DctGetEntryData(dct, u"k", nullptr, &entries, &count), 0x801E0000u);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

// A read-only record is allocated whole, though only a read-write one uses
// the fields after the sub-dictionary list: they are there, and none.
TEST(ReadOnlyDictionary, RecordIsWholeWithItsReadWriteFieldsNone) {
  std::vector<unsigned char> image = empty_image(0);
  vx_handle dct = g_vxNullHandle;
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, image.data(), 1, nullptr, nullptr, &dct), VX_OK);
  const auto *rec = static_cast<const EdctDct *>(dct.object);
  // The allocator may round a block up, so its usable size can exceed the record's but must not be
  // below it. The cast is needed because malloc_usable_size takes a non-const pointer.
  EXPECT_GE(malloc_usable_size(const_cast<EdctDct *>(rec)), sizeof(EdctDct));
  EXPECT_EQ(rec->notify, nullptr);
  EXPECT_EQ(rec->notify_data, nullptr);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

// Entry data of key through the public API, in the dictionary's order.
std::vector<std::string> entries_of(vx_handle dct, const char16_t *key) {
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  std::vector<std::string> out;
  // A failed lookup returns an empty list and has nothing to free, so a caller cannot tell a
  // missing key from another failure by this result alone.
  if (edct_DctGetEntryData(dct, key, nullptr, &entries, &count) != VX_OK) return out;
  // The texts are copied into strings here because the entry array is given back to the dictionary
  // before the function returns.
  for (uint32_t i = 0; i < count; ++i) out.push_back(testing::data_of(entries[i]));
  EXPECT_EQ(edct_DctFreeEntryData(dct, entries, count), VX_OK);
  return out;
}

TEST(ArchivedDictionary, OpensReadOnlyInPlaceAndReadWriteAsACopy) {
  vx_handle dct = open_rw();
  // The first two entries differ only in their data, which makes their relative order visible in
  // the checks below. The third has a different number and no language given.
  const vx_edct_entry entries[] = {make_entry(1, "one", "en"), make_entry(1, "two", "en"),
                                   make_entry(2, "three")};
  ASSERT_EQ(edct_DctAddEntry(dct, u"key", entries, 3), VX_OK);
  // Adds just the first entry under a second key. With the three above, that makes the 2 keys and
  // 4 entries expected from both reopened dictionaries.
  ASSERT_EQ(edct_DctAddEntry(dct, u"other", entries, 1), VX_OK);
  vx_edct_info info{u"Name", u"Description", nullptr, 0, 0, 0};
  ASSERT_EQ(edct_DctSetInfo(dct, &info), VX_OK);
  uint32_t size = 0;
  ASSERT_EQ(edct_DctArchive(dct, nullptr, &size, 0, 0), VX_OK);
  std::vector<unsigned char> image(size);
  ASSERT_EQ(edct_DctArchive(dct, image.data(), &size, 0, 0), VX_OK);
  // Added as one, two, three, the entries list as two, one, three: the later of the two alike
  // entries comes first, and the third stays behind them.
  EXPECT_EQ(entries_of(dct, u"key"), (std::vector<std::string>{"two", "one", "three"}));
  ASSERT_EQ(edct_DctClose(dct), VX_OK);

  // Each dictionary gets its own buffer, so that loading the read-write one cannot disturb the
  // image the read-only one keeps using.
  std::vector<unsigned char> copy = image;
  vx_handle ro, rw;
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, image.data(), 1, nullptr, nullptr, &ro), VX_OK);
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, copy.data(), 0, nullptr, nullptr, &rw), VX_OK);
  // Read-only: the image's order; read-write: a loaded key lists its entries
  // in the reverse order.
  EXPECT_EQ(entries_of(ro, u"key"), (std::vector<std::string>{"two", "one", "three"}));
  // Loading turns round the pair of alike entries, from two, one in the image to one, two. The
  // entry three keeps its place at the end.
  EXPECT_EQ(entries_of(rw, u"key"), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(entries_of(ro, u"other"), std::vector<std::string>{"one"});
  EXPECT_EQ(entries_of(rw, u"other"), std::vector<std::string>{"one"});

  for (vx_handle h : {ro, rw}) {
    vx_edct_info got;
    ASSERT_EQ(edct_DctGetInfo(h, &got), VX_OK);
    EXPECT_EQ(std::u16string(got.name), u"Name");
    EXPECT_EQ(std::u16string(got.description), u"Description");
    EXPECT_EQ(got.character_set, nullptr);
    EXPECT_EQ(got.key_count, 2u);
    EXPECT_EQ(got.entry_count, 4u);
    const auto *at = reinterpret_cast<const unsigned char *>(got.name);
    // Tests whether the name points into the image buffer. That must hold for the read-only
    // dictionary and must not for the read-write one, which has its own copy.
    const bool in_image = at >= image.data() && at < image.data() + image.size();
    EXPECT_EQ(in_image,
              h.object == ro.object);  // read-only texts are the image's
    // For the read-only dictionary this passes texts that lie inside the image, so freeing the
    // information must leave them alone.
    EXPECT_EQ(edct_DctFreeInfo(h, &got), VX_OK);
  }
  // The loaded copy is an ordinary read-write dictionary.
  ASSERT_EQ(edct_DctRemoveEntry(rw, u"key"), VX_OK);
  EXPECT_TRUE(entries_of(rw, u"key").empty());
  EXPECT_EQ(edct_DctClose(ro), VX_OK);
  EXPECT_EQ(edct_DctClose(rw), VX_OK);
}

TEST(DictionaryInfo, SetThenGetGivesFreshCopies) {
  vx_handle dct = open_rw();
  const std::u16string name = u"N";
  // The three numbers are set to 9 so that the zeros read back below show they were ignored, while
  // the texts were taken over.
  vx_edct_info in{name.c_str(), nullptr, u"UTF-8", 9, 9, 9};
  ASSERT_EQ(edct_DctSetInfo(dct, &in), VX_OK);
  vx_edct_info a, b;
  ASSERT_EQ(edct_DctGetInfo(dct, &a), VX_OK);
  ASSERT_EQ(edct_DctGetInfo(dct, &b), VX_OK);
  EXPECT_EQ(std::u16string(a.name), u"N");
  // The text must not be the caller's own pointer, so that the caller may drop its string after
  // the set.
  EXPECT_NE(a.name, name.c_str());
  // Two reads give two separate texts, so freeing the information in a leaves b intact.
  EXPECT_NE(a.name, b.name);
  EXPECT_EQ(a.description, nullptr);
  EXPECT_EQ(std::u16string(a.character_set), u"UTF-8");
  // The counts cannot be set.
  EXPECT_EQ(a.key_count, 0u);
  EXPECT_EQ(a.entry_count, 0u);
  EXPECT_EQ(a.scrambled, 0u);
  EXPECT_EQ(edct_DctFreeInfo(dct, &a), VX_OK);
  // Freeing also sets the text pointer to null in the caller's structure.
  EXPECT_EQ(a.name, nullptr);
  EXPECT_EQ(edct_DctFreeInfo(dct, &b), VX_OK);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

TEST(DictionaryInfo, NullPointersAreRefused) {
  vx_handle dct = open_rw();
  EXPECT_EQ(edct_DctGetInfo(dct, nullptr), 0x801E0083u);
  EXPECT_EQ(edct_DctFreeInfo(dct, nullptr), 0x801E0083u);
  EXPECT_EQ(edct_DctSetInfo(dct, nullptr), 0x801E0083u);
  EXPECT_EQ(edct_DctGetCallbackError(dct, nullptr), 0x801E0083u);
  // Only the size pointer is required here. A null image buffer is the normal way to ask for the
  // size, as empty_image does.
  EXPECT_EQ(edct_DctArchive(dct, nullptr, nullptr, 0, 0), 0x801E0083u);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

TEST(DictionaryVersion, IsAllOnes) {
  uint32_t version = 0;
  EXPECT_EQ(edct_GetVersion(&version), VX_OK);
  EXPECT_EQ(version, 0xFFFFFFFFu);
  // This call takes no handle, yet a null output gives the same null-pointer word as the calls
  // that do.
  EXPECT_EQ(edct_GetVersion(nullptr), 0x801E0083u);
}

// Every exported dictionary call on one handle, for the handle tests.
std::vector<std::function<vx_status(vx_handle)>> every_call() {
  // These objects are static so that the lambdas can use them without a capture and they outlive
  // this function. Both tests using the list pass handles that are refused.
  static vx_edct_entry entry = make_entry(1, "x");
  static vx_edct_info info{};
  static vx_edct_entry *entries;
  static uint32_t count, size;
  static int32_t callback;
  return {
      [](vx_handle h) { return edct_DctClose(h); },
      [](vx_handle h) { return edct_DctArchive(h, nullptr, &size, 0, 0); },
      [](vx_handle h) { return edct_DctGetInfo(h, &info); },
      [](vx_handle h) { return edct_DctFreeInfo(h, &info); },
      [](vx_handle h) { return edct_DctSetInfo(h, &info); },
      [](vx_handle h) { return edct_DctGetCallbackError(h, &callback); },
      [](vx_handle h) { return edct_DctAddEntry(h, u"k", &entry, 1); },
      [](vx_handle h) { return edct_DctRemoveEntry(h, u"k"); },
      [](vx_handle h) { return edct_DctGetEntryData(h, u"k", nullptr, &entries, &count); },
      [](vx_handle h) { return edct_DctFreeEntryData(h, &entry, 1); },
  };
}

TEST(DictionaryHandle, OtherTagsAreRefused) {
  vx_handle dct = open_rw();
  for (auto &call : every_call()) {
    // The live object under a wrong tag, then a null object under the right tag. Both give
    // 0x80170189, which differs from the 0x80010189 of a closed handle.
    EXPECT_EQ(call(vx_handle{dct.object, 44893}), 0x80170189u);
    EXPECT_EQ(call(vx_handle{nullptr, 44892}), 0x80170189u);
  }
  // The list above includes the close itself, so this succeeding shows that no refused close took
  // effect.
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

TEST(DictionaryHandle, ClosedHandleIsRefusedWithoutReadingIt) {
  // Under AddressSanitizer a read of the freed record would stop the test.
  vx_handle dct = open_rw();
  ASSERT_EQ(edct_DctClose(dct), VX_OK);
  for (auto &call : every_call()) EXPECT_EQ(call(dct), 0x80010189u);
}

// Dictionaries opened after others were closed would get the closed ones'
// addresses from the allocator; the old handles must not reach them.
TEST(DictionaryHandle, ClosedHandlesStayRefusedWhileNewDictionariesOpen) {
  constexpr int kFew = 6;
  // All six read-only dictionaries of a round are open on this one buffer at the same time.
  std::vector<unsigned char> image = empty_image(0);
  for (uint32_t read_only : {0u, 1u}) {
    SCOPED_TRACE(read_only ? "read-only" : "read-write");
    auto open = [&] {
      vx_handle h = g_vxNullHandle;
      EXPECT_EQ(edct_DctOpen(g_vxNullHandle, read_only ? image.data() : nullptr, read_only, nullptr,
                             nullptr, &h),
                VX_OK);
      return h;
    };
    vx_handle stale[kFew], fresh[kFew];
    for (auto &h : stale) h = open();
    // All six are closed before any new one opens, so that their memory is free to be handed out
    // again if the library lets it go.
    for (auto &h : stale) ASSERT_EQ(edct_DctClose(h), VX_OK);
    // This entry is the marker: a stale remove that reached a new dictionary would delete it, and
    // the lookup through the fresh handle would then fail.
    vx_edct_entry entry = make_entry(1, "kept");
    for (auto &h : fresh) {
      h = open();
      if (!read_only) {
        ASSERT_EQ(edct_DctAddEntry(h, u"k", &entry, 1), VX_OK);
      }
    }
    for (const auto &old : stale) {
      vx_edct_entry *entries = nullptr;
      uint32_t count = 0;
      EXPECT_EQ(edct_DctGetEntryData(old, u"k", nullptr, &entries, &count), 0x80010189u);
      EXPECT_EQ(edct_DctRemoveEntry(old, u"k"), 0x80010189u);
      // A stale close that reached a new dictionary would make that dictionary's own calls fail in
      // the loop below.
      EXPECT_EQ(edct_DctClose(old), 0x80010189u);
    }
    for (const auto &h : fresh) {
      vx_edct_entry *entries = nullptr;
      uint32_t count = 0;
      vx_status found = edct_DctGetEntryData(h, u"k", nullptr, &entries, &count);
      if (read_only) {
        // The read-only dictionaries come from an empty image, so their lookup fails in any case.
        // Their test is the successful close that follows.
        EXPECT_TRUE(failed(found));
      } else {
        ASSERT_EQ(found, VX_OK);
        ASSERT_EQ(count, 1u);  // the refused remove left it
        EXPECT_EQ(testing::data_of(entries[0]), "kept");
        EXPECT_EQ(edct_DctFreeEntryData(h, entries, count), VX_OK);
      }
      EXPECT_EQ(edct_DctClose(h), VX_OK);
    }
  }
}

// The same for managers and iterators: a stale handle that reached a newer
// object would register the dictionary with it or count an iterator off it,
// and the dictionary's close at the end would then fail.
TEST(DictionaryHandle, ClosedManagerAndIteratorHandlesStayRefusedWhileNewOnesOpen) {
  constexpr int kFew = 6;
  vx_handle dct = open_rw();
  struct Kind {
    const char *what;
    // Opening and using are std::function because some of these lambdas capture the dictionary,
    // while closing is a plain exported function and needs only a pointer.
    std::function<vx_status(vx_handle *)> open;
    vx_status (*close)(vx_handle);
    std::function<vx_status(vx_handle)> use;
  } kinds[] = {
      {"manager", [](vx_handle *h) { return edct_DctMgrOpen(g_vxNullHandle, h); }, edct_DctMgrClose,
       [dct](vx_handle h) { return edct_DctMgrRegisterDct(h, dct, 0); }},
      {"iterator", [dct](vx_handle *h) { return edct_DctItOpen(g_vxNullHandle, dct, h); },
       edct_DctItClose, [](vx_handle h) { return edct_DctItIncrement(h); }},
  };
  for (const auto &kind : kinds) {
    SCOPED_TRACE(kind.what);
    vx_handle stale[kFew], fresh[kFew];
    for (auto &h : stale) ASSERT_EQ(kind.open(&h), VX_OK);
    for (auto &h : stale) ASSERT_EQ(kind.close(h), VX_OK);
    for (auto &h : fresh) ASSERT_EQ(kind.open(&h), VX_OK);
    for (const auto &old : stale) {
      EXPECT_EQ(kind.use(old), 0x80010189u);
      EXPECT_EQ(kind.close(old), 0x80010189u);
    }
    for (const auto &h : fresh) EXPECT_EQ(kind.close(h), VX_OK);
  }
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

TEST(DictionaryHandle, ResourceThatIsNoLongerValidIsRefused) {
  vx_handle resource;
  ASSERT_EQ(rsrc_Open(0, 0, nullptr, 0, &resource), VX_OK);
  vx_handle dct;
  ASSERT_EQ(edct_DctOpen(resource, nullptr, 0, nullptr, nullptr, &dct), VX_OK);
  // The record pointer is taken while the dictionary is open, because the repair at the end writes
  // to the record directly.
  auto *rec = static_cast<EdctDct *>(dct.object);
  vx_edct_info info;
  EXPECT_EQ(edct_DctGetInfo(dct, &info), VX_OK);
  EXPECT_EQ(edct_DctFreeInfo(dct, &info), VX_OK);

  // A tag that is no longer 7777.
  static_cast<vx_rsrc_record *>(resource.object)->tag = 0;
  EXPECT_EQ(edct_DctGetInfo(dct, &info), 0x801E000Bu);
  // Put back before rsrc_Close, which has to find the resource's usual tag.
  static_cast<vx_rsrc_record *>(resource.object)->tag = VX_TAG_RESOURCE;

  // A resource closed too early: refused without reading its freed record.
  ASSERT_EQ(rsrc_Close(resource), VX_OK);
  EXPECT_EQ(edct_DctGetInfo(dct, &info), 0x801E000Bu);
  // The close is refused like the other calls and leaves the record in place, which is why it can
  // still be repaired below.
  EXPECT_EQ(edct_DctClose(dct), 0x801E000Bu);
  // Hand the orphan to the default resource so that it can be closed.
  vx_rsrc_record *fallback = nullptr;
  ASSERT_EQ(InitRsrcFunction(g_vxNullHandle, &fallback), VX_OK);
  // The record holds its resource in three places: this pointer, the handle and the pointer in the
  // secure object. All three are switched together so that they agree.
  rec->resource = fallback;
  rec->resource_handle = g_vxNullHandle;
  rec->secure.resource = fallback;
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

// A closed dictionary, manager or iterator handle is refused without the
// pointer probes (its record waits in the quarantine, known as closed); a
// live one passes without them too.
TEST(DictionaryHandle, ClosedHandlesAreRefusedWithoutThePointerProbe) {
  vx_handle dct = open_rw();
  vx_handle mgr, it;
  ASSERT_EQ(edct_DctMgrOpen(g_vxNullHandle, &mgr), VX_OK);
  ASSERT_EQ(edct_DctItOpen(g_vxNullHandle, dct, &it), VX_OK);
  uint32_t ended = 0;
  int32_t result = 0;
  vx_handle listed[1];
  uint32_t count = 1;
  struct Use {
    const char *what;
    std::function<vx_status()> call;
  } uses[] = {
      {"dictionary", [&] { return edct_DctGetCallbackError(dct, &result); }},
      {"manager", [&] { return edct_DctMgrGetRegisteredDcts(mgr, listed, &count); }},
      {"iterator", [&] { return edct_DctItHasEnded(it, &ended); }},
  };
  for (const Use &use : uses) {
    // Read again before each call, so the difference counts the probes of that one call.
    const uint64_t before = plat::probe_calls();
    EXPECT_EQ(use.call(), VX_OK) << use.what;
    EXPECT_EQ(plat::probe_calls(), before) << use.what;
  }
  // The iterator has to go before the dictionary, whose close is refused while an iterator is open
  // on it.
  ASSERT_EQ(edct_DctItClose(it), VX_OK);
  ASSERT_EQ(edct_DctMgrClose(mgr), VX_OK);
  ASSERT_EQ(edct_DctClose(dct), VX_OK);
  // The lambdas hold the handles by reference, and closing leaves the caller's handle values
  // unchanged, so the same calls now run on stale handles.
  for (const Use &use : uses) {
    const uint64_t before = plat::probe_calls();
    EXPECT_EQ(use.call(), 0x80010189u) << use.what;
    EXPECT_EQ(plat::probe_calls(), before) << use.what;
  }
}

// An object asks the registry about its resource again only once some
// resource has closed: another resource's close leaves it working, its own
// refuses it (0x801E000B), also when the other close came first.
TEST(DictionaryHandle, AnotherResourceClosingLeavesTheObjectsOfThisOneWorking) {
  vx_handle mine, other;
  ASSERT_EQ(rsrc_Open(0, 0, nullptr, 0, &mine), VX_OK);
  ASSERT_EQ(rsrc_Open(0, 0, nullptr, 0, &other), VX_OK);
  vx_handle dct, mgr;
  ASSERT_EQ(edct_DctOpen(mine, nullptr, 0, nullptr, nullptr, &dct), VX_OK);
  ASSERT_EQ(edct_DctMgrOpen(mine, &mgr), VX_OK);
  vx_handle listed[1];
  uint32_t count = 1;
  int32_t result = 0;
  // A first use before any resource closes, so that the later ones test a dictionary that has
  // already worked.
  EXPECT_EQ(edct_DctGetCallbackError(dct, &result), VX_OK);
  ASSERT_EQ(rsrc_Close(other), VX_OK);
  // Round 0 is the first use after the other resource closed, and round 1 shows that the objects
  // keep working after it.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(edct_DctGetCallbackError(dct, &result), VX_OK) << round;
    EXPECT_EQ(edct_DctMgrGetRegisteredDcts(mgr, listed, &count), VX_OK) << round;
  }
  ASSERT_EQ(rsrc_Close(mine), VX_OK);
  EXPECT_EQ(edct_DctGetCallbackError(dct, &result), 0x801E000Bu);
  EXPECT_EQ(edct_DctMgrGetRegisteredDcts(mgr, listed, &count), 0x801E000Bu);
  // Hand the orphans to the default resource so that they can be closed.
  vx_rsrc_record *fallback = nullptr;
  ASSERT_EQ(InitRsrcFunction(g_vxNullHandle, &fallback), VX_OK);
  auto *rec = static_cast<EdctDct *>(dct.object);
  rec->resource = fallback;
  rec->resource_handle = g_vxNullHandle;
  rec->secure.resource = fallback;
  auto *manager = static_cast<EdctMgr *>(mgr.object);
  manager->resource = fallback;
  manager->resource_handle = g_vxNullHandle;
  manager->secure.resource = fallback;
  EXPECT_EQ(edct_DctMgrClose(mgr), VX_OK);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

struct CloseCase {
  // Both counts are written straight into the record of a fresh dictionary, so no real iterator or
  // manager is needed.
  uint32_t open_iterators;
  int32_t register_count;
  vx_status expected;
};

TEST(DictionaryClose, RefusedWhileIteratorsAreOpenOrManagersHoldIt) {
  // With both counts at 1 the iterator word 0x801E000E wins. A negative registration count has its
  // own word, 0x801E000A, and is not taken for zero.
  const CloseCase cases[] = {
      {1, 0, 0x801E000E}, {1, 1, 0x801E000E},  // iterators are asked first
      {0, 1, 0x801E0006}, {0, 2, 0x801E0006}, {0, -1, 0x801E000A},
  };
  for (const CloseCase &c : cases) {
    vx_handle dct = open_rw();
    auto *rec = static_cast<EdctDct *>(dct.object);
    rec->open_iterators = c.open_iterators;
    rec->register_count = c.register_count;
    EXPECT_EQ(edct_DctClose(dct), c.expected);
    // The dictionary stays open, usable and unlocked: another thread takes
    // its lock (the re-entrant lock would hide a leftover hold from this one).
    vx_edct_entry entry = make_entry(1, "x");
    vx_status add = 0, remove = 0;
    // Joined at once, so the two results are complete before this thread reads them.
    std::thread([&] {
      add = edct_DctAddEntry(dct, u"k", &entry, 1);
      remove = edct_DctRemoveEntry(dct, u"k");
    }).join();
    // Open iterators block changes as well as the close, registrations only the close. With counts
    // 0 and 2 the close is refused, yet both the add and the remove succeed.
    EXPECT_EQ(add, c.open_iterators ? 0x801E000Eu : VX_OK);
    EXPECT_EQ(remove, c.open_iterators ? 0x801E000Eu : VX_OK);
    // Zero in either case: the add was refused, or the remove took out what it had added.
    EXPECT_EQ(rec->entry_count, 0u);
    rec->open_iterators = 0;
    rec->register_count = 0;
    EXPECT_EQ(edct_DctClose(dct), VX_OK);
  }
}

// Calls with several faults at once: the handle first, then null pointers,
// then a read-only refusal, and only under the lock the open iterators.
struct OrderCase {
  const char *what;
  bool read_only;
  // Planted in the record after the open, and set back to 0 before the close that ends each case.
  uint32_t open_iterators;
  std::function<vx_status(vx_handle)> call;
  vx_status expected;
};

TEST(DictionaryChecks, ComeInTheirOrder) {
  static const vx_edct_entry entry = make_entry(1, "x");
  static vx_edct_entry *entries;
  static uint32_t count;
  // Most cases carry two faults at once, and the expected word names the one that must be found
  // first. Swapping two checks in a call changes the word returned.
  const OrderCase cases[] = {
      {"add: null key before read-only", true, 0,
       [](vx_handle h) { return edct_DctAddEntry(h, nullptr, &entry, 1); }, 0x801E0083},
      {"add: null array before read-only", true, 0,
       [](vx_handle h) { return edct_DctAddEntry(h, u"k", nullptr, 1); }, 0x801E0083},
      {"add: read-only before iterators", true, 1,
       [](vx_handle h) { return edct_DctAddEntry(h, u"k", &entry, 1); }, 0x801E0004},
      {"add: null key before iterators", false, 1,
       [](vx_handle h) { return edct_DctAddEntry(h, nullptr, &entry, 1); }, 0x801E0083},
      {"add: iterators before the count", false, 1,
       [](vx_handle h) { return edct_DctAddEntry(h, u"k", &entry, 0); }, 0x801E000E},
      {"remove: null key before read-only", true, 0,
       [](vx_handle h) { return edct_DctRemoveEntry(h, nullptr); }, 0x801E0083},
      {"remove: read-only before iterators", true, 1,
       [](vx_handle h) { return edct_DctRemoveEntry(h, u"k"); }, 0x801E0004},
      {"remove: iterators before not found", false, 1,
       [](vx_handle h) { return edct_DctRemoveEntry(h, u"k"); }, 0x801E000E},
      {"set info: null before read-only", true, 0,
       [](vx_handle h) { return edct_DctSetInfo(h, nullptr); }, 0x801E0083},
      {"archive: null size before read-only", true, 0,
       [](vx_handle h) { return edct_DctArchive(h, nullptr, nullptr, 0, 0); }, 0x801E0083},
      {"archive: read-only before the header mode", true, 0,
       [](vx_handle h) {
         uint32_t size = 0;
         // The size pointer is valid, so the null check passes, and header mode 9 is the second
         // fault that must not be reached.
         return edct_DctArchive(h, nullptr, &size, 0, 9);
       },
       0x801E0004},
      {"close: iterators on a read-only dictionary", true, 1,
       [](vx_handle h) { return edct_DctClose(h); }, 0x801E000E},
      {"free entries: the handle before count 0", false, 0,
       [](vx_handle h) {
         // Even with nothing to free, the handle is checked before the zero count could end the
         // call with success.
         return edct_DctFreeEntryData(vx_handle{h.object, 44893}, nullptr, 0);
       },
       0x80170189},
      {"get entries: the handle before null pointers", false, 0,
       [](vx_handle h) {
         // 7777 is the resource tag, so this is a valid tag of the wrong kind, together with null
         // for every pointer.
         return edct_DctGetEntryData(vx_handle{h.object, 7777}, nullptr, nullptr, nullptr, nullptr);
       },
       0x80170189},
      {"get entries: a null key still sets the outputs to none", false, 0,
       [](vx_handle h) {
         // Both outputs start with values other than none, so the check below can tell whether the
         // failing call reset them.
         entries = reinterpret_cast<vx_edct_entry *>(8);
         count = 5;
         vx_status status = edct_DctGetEntryData(h, nullptr, nullptr, &entries, &count);
         // Returns 0 if an output was left as it was. That can never equal the expected
         // 0x801E0083, so the one status comparison covers the outputs too.
         return entries == nullptr && count == 0 ? status : 0u;
       },
       0x801E0083},
  };
  std::vector<unsigned char> image = empty_image(0);
  for (const OrderCase &c : cases) {
    SCOPED_TRACE(c.what);
    vx_handle dct = g_vxNullHandle;
    ASSERT_EQ(edct_DctOpen(g_vxNullHandle, c.read_only ? image.data() : nullptr,
                           c.read_only ? 1 : 0, nullptr, nullptr, &dct),
              VX_OK);
    auto *rec = static_cast<EdctDct *>(dct.object);
    // Written only after the open has succeeded, since the record does not exist before.
    rec->open_iterators = c.open_iterators;
    EXPECT_EQ(c.call(dct), c.expected);
    rec->open_iterators = 0;
    // None of the refused calls may have added an entry, whatever status it returned.
    EXPECT_EQ(rec->entry_count, 0u);
    EXPECT_EQ(edct_DctClose(dct), VX_OK);
  }
}

TEST(DictionaryOpen, ResourceAndOutHandleComeBeforeTheImage) {
  vx_rsrc_record fake{};
  std::vector<unsigned char> image = empty_image(1);
  const std::vector<unsigned char> original = image;
  vx_handle dct{reinterpret_cast<void *>(8), 3};
  // A bad resource handle comes first, even before a null out-handle.
  EXPECT_EQ(edct_DctOpen(vx_handle{&fake, 7778}, image.data(), 1, accept_all, nullptr, nullptr),
            0x80160101u);
  // A good resource but no place for the handle: the null-pointer word must come before the image
  // is loaded, or the bytes compared below would have changed.
  EXPECT_EQ(edct_DctOpen(g_vxNullHandle, image.data(), 0, nullptr, nullptr, nullptr), 0x801E0083u);
  // Neither touched the image (it is still scrambled) nor the handle.
  EXPECT_EQ(image, original);
  EXPECT_EQ(dct.tag, 3u);
  // A read-only open with Notify is refused with or without an image.
  EXPECT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 1, accept_all, nullptr, &dct), 0x801E0004u);
  // The handle still held its junk start value before this open, so being null now shows that the
  // refusal wrote it.
  EXPECT_EQ(safeh_HandlesEqual(dct, g_vxNullHandle), 1);
}

}  // namespace
}  // namespace vx
