// Archive images from outside: both readers refuse a corrupt image with the
// same word (0x801E0009, or 0x80010285 for a part past the declared body)
// and read nothing outside the declared body; allocation failures while
// writing, loading, opening and looking up give 0x801E0086 and leak nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/edct/entry_spare.h"
#include "core/edct/image.h"
#include "core/edct/image_testing.h"
#include "tests/support/fault_driver.h"

namespace vx {
namespace {

using testing::Bytes;
using testing::Dict;
using testing::ImageBuffer;

constexpr vx_status kOk = VX_OK;
constexpr vx_status kCorrupt = 0x801E0009;
constexpr vx_status kPastBody = 0x80010285;
constexpr vx_status kNotFound = 0x801E0000;

// The 122-byte image of {"ab": "x", "c": "yz"}: top record at 0, block
// offset table at 32, block header at 36, key offset table at 84, keys at
// 96, data offset table at 104, data area at 116.
Bytes base_image() {
  Dict d;
  d.add(u"ab", EDCT_CONTENT_USERWORDS, "x");
  d.add(u"c", EDCT_CONTENT_USERWORDS, "yz");
  return d.archive();
}

// Where the read-only reader meets a defect: opening decodes the layout, a
// lookup decodes the keys its search probes. The read-write loader decodes
// everything when it opens.
enum Seen {
  kAtOpen,     // both opens refuse the image
  kLookupAb,   // the read-only open works; looking up "ab" meets it, "c" does not
  kLookupC,    // ... "c" meets it, "ab" does not
  kLookupBoth  // ... both lookups meet it
};

struct Corruption {
  const char *what;
  size_t offset;
  uint32_t value;
  bool byte;         // store one byte instead of a word
  vx_status status;  // what both readers report
  Seen seen;
};

// Both readers take the image apart with one decoder, so a defect gives one
// word whichever reader meets it: 0x80010285 for a part past the declared
// body, 0x801E0009 for anything else.
const Corruption kCorruptions[] = {
    {"unknown version", 0, 6, false, kCorrupt, kAtOpen},
    {"older unknown version", 0, 2, false, kCorrupt, kAtOpen},
    {"reserved word set", 8, 1, false, kCorrupt, kAtOpen},
    {"body shorter than the top record", 4, 20, false, kPastBody, kAtOpen},
    {"body one byte short", 4, 121, false, kPastBody, kAtOpen},
    {"more blocks than the body holds", 20, 2, false, kCorrupt, kAtOpen},
    {"block offset beside the block", 32, 4, false, kCorrupt, kAtOpen},
    {"misaligned block offset", 32, 2, false, kCorrupt, kAtOpen},
    {"block larger than the body", 36, 1000, false, kCorrupt, kAtOpen},
    {"block smaller than its data", 36, 80, false, kCorrupt, kAtOpen},
    {"UTF-16 keys of the other byte order", 40, kKeyUtf16Be, false, kCorrupt, kAtOpen},
    {"unknown key encoding", 40, 1, false, kCorrupt, kAtOpen},
    {"language flag 2", 56, 2, false, kCorrupt, kAtOpen},
    {"language flag without a text", 56, 1, false, kCorrupt, kAtOpen},
    {"key count too large", 68, 3, false, kPastBody, kAtOpen},
    {"huge key count", 68, 0x40000000, false, kPastBody, kAtOpen},
    {"key area size disagrees", 76, 6, false, kCorrupt, kAtOpen},
    {"key table's last word disagrees", 92, 4, false, kCorrupt, kAtOpen},
    {"key area without its final 0", 100, 'X', true, kCorrupt, kAtOpen},
    {"data area size disagrees", 80, 7, false, kCorrupt, kAtOpen},
    {"data table's last word too large", 112, 100, false, kCorrupt, kAtOpen},
    {"block entry count disagrees", 72, 5, false, kCorrupt, kAtOpen},
    {"dictionary entry count disagrees", 16, 9, false, kCorrupt, kAtOpen},
    {"dictionary key count too large", 12, 9, false, kCorrupt, kAtOpen},
    {"dictionary key count below a block's", 12, 1, false, kCorrupt, kAtOpen},
    {"key offset outside the key area", 88, 50, false, kCorrupt, kLookupC},
    {"key offset at the key area's end", 88, 5, false, kCorrupt, kLookupC},
    {"data offset outside the data area", 108, 100, false, kCorrupt, kLookupBoth},
    {"data offset 0", 104, 0, false, kCorrupt, kLookupAb},
    {"data offsets descending", 104, 5, false, kCorrupt, kLookupAb},
    {"list size past the next key", 108, 0xFFFFFFFDu, false, kCorrupt, kLookupC},
    {"list without room for its size", 104, 0xFFFFFFFFu, false, kCorrupt, kLookupAb},
};

class CorruptImage : public ::testing::TestWithParam<Corruption> {};

TEST_P(CorruptImage, BothReadersRefuseItWithTheSameWord) {
  const Corruption &c = GetParam();
  Bytes image = base_image();
  ASSERT_EQ(image.size(), 122u);
  if (c.byte) {
    image[c.offset] = static_cast<unsigned char>(c.value);
  } else {
    testing::set_word(image, c.offset, c.value);
  }
  {
    // The buffer has exactly the image's size, so a read past it would be
    // caught by AddressSanitizer.
    ImageBuffer buffer(image);
    vx_status status = 0;
    Dict ro(buffer.data(), 1, &status);
    EXPECT_EQ(status, c.seen == kAtOpen ? c.status : kOk);
    if (status == VX_OK) {
      const bool ab = c.seen == kLookupAb || c.seen == kLookupBoth;
      const bool cc = c.seen == kLookupC || c.seen == kLookupBoth;
      ro.lookup(u"ab", nullptr, &status);
      EXPECT_EQ(status, ab ? c.status : kOk);
      ro.lookup(u"c", nullptr, &status);
      EXPECT_EQ(status, cc ? c.status : kOk);
    }
  }
  ImageBuffer buffer(image);
  vx_status status = 0;
  Dict rw(buffer.data(), 0, &status);
  EXPECT_EQ(status, c.status);
}

// Key order is a property of the whole key table: the loader, which walks
// every key, refuses it; a binary search sees only the keys it probes and
// answers from them (here "c" now sits before "ab" and is not found).
TEST(CorruptImage, KeysOutOfOrderAreRefusedByTheLoaderAndMissedByTheSearch) {
  Bytes image = base_image();
  testing::set_word(image, 88, 2);  // key 1 becomes the empty text at the end of "ab"
  ImageBuffer ro_buffer(image);
  vx_status status = 0;
  {
    Dict ro(ro_buffer.data(), 1, &status);
    ASSERT_EQ(status, kOk);
    ro.lookup(u"ab", nullptr, &status);
    EXPECT_EQ(status, kOk);
    ro.lookup(u"c", nullptr, &status);
    EXPECT_EQ(status, kNotFound);
  }
  ImageBuffer rw_buffer(image);
  Dict rw(rw_buffer.data(), 0, &status);
  EXPECT_EQ(status, kCorrupt);
}

INSTANTIATE_TEST_SUITE_P(Table, CorruptImage, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<Corruption> &info) {
                           std::string name;
                           for (const char *p = info.param.what; *p != 0; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// An image in the scrambled header mode around a plain one.
Bytes scrambled(const Bytes &plain) {
  Bytes out(kImageHeaderSize + plain.size());
  std::memcpy(out.data(), kImageMagic, sizeof kImageMagic);
  testing::set_word(out, 4, static_cast<uint32_t>(out.size()));
  std::memcpy(out.data() + kImageHeaderSize, plain.data(), plain.size());
  image_scramble(out.data() + kImageHeaderSize, static_cast<uint32_t>(plain.size()), false);
  return out;
}

// A scrambled image whose header and top record agree is unscrambled before
// its body is read; when the body then turns out corrupt, the open scrambles
// the caller's buffer again, so a second open meets the same defect (and not
// a buffer that no longer looks like an image).
TEST(CorruptImage, FailedScrambledOpenLeavesTheBufferAsGiven) {
  for (const auto &[offset, word, expected] :
       {std::tuple{size_t{68}, 3u, kPastBody}, std::tuple{size_t{104}, 0u, kCorrupt}}) {
    Bytes plain = base_image();
    testing::set_word(plain, offset, word);
    const Bytes given = scrambled(plain);
    for (uint32_t read_only : {1u, 0u}) {
      ImageBuffer buffer(given);
      for (int attempt = 0; attempt < 2; ++attempt) {
        vx_status status = 0;
        {
          Dict dct(buffer.data(), read_only, &status);
          if (status == VX_OK) {
            // Read-only, a data offset is only met by the lookup; the open
            // keeps the unscrambled buffer, so the round ends here.
            ASSERT_EQ(read_only, 1u);
            dct.lookup(u"ab", nullptr, &status);
            EXPECT_EQ(status, expected);
            break;
          }
        }
        EXPECT_EQ(status, expected) << "offset " << offset << " read_only " << read_only;
        EXPECT_TRUE(std::equal(given.begin(), given.end(), buffer.data()));
      }
    }
  }
}

// A read-only dictionary hands out UTF-16 pointers into the image, so an
// image at an odd address is refused as an invalid argument, and a scrambled
// one is left as given; the same bytes at an even address open.
TEST(MisalignedImage, ReadOnlyOpenRefusesAnOddAddress) {
  for (uint32_t mode : {kImagePlain, kImageScrambled}) {
    Dict d;
    d.add(u"\u4E00", EDCT_CONTENT_ORTHOGRAPHIC, std::string("w\0\0\0", 4), nullptr, nullptr,
          nullptr, 0, EDCT_REPR_WSZ_STRING);
    const Bytes image = d.archive(0, mode);
    Bytes storage(image.size() + 2);
    for (size_t shift : {size_t{1}, size_t{2}}) {
      unsigned char *at = storage.data() + shift;
      std::memcpy(at, image.data(), image.size());
      vx_handle dct = {&storage, 1};
      vx_status status = edct_DctOpen(g_vxNullHandle, at, 1, nullptr, nullptr, &dct);
      if (shift == 1) {
        EXPECT_EQ(status, 0x801E0082u) << "mode " << mode;
        EXPECT_EQ(safeh_HandlesEqual(dct, g_vxNullHandle), 1);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), at));
        continue;
      }
      ASSERT_EQ(status, kOk) << "mode " << mode;
      vx_edct_entry *entries = nullptr;
      uint32_t count = 0;
      ASSERT_EQ(edct_DctGetEntryData(dct, u"\u4E00", nullptr, &entries, &count), kOk);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(entries[0].data) % 2, 0u);
      EXPECT_EQ(edct_DctFreeEntryData(dct, entries, count), kOk);
      EXPECT_EQ(edct_DctClose(dct), kOk);
    }
  }
}

// The loader copies everything, so it takes an image at any address; UTF-16
// keys at an odd one are read unit by unit rather than as vx_wchar pointers.
TEST(MisalignedImage, ReadWriteOpenCopiesFromAnOddAddress) {
  Dict d;
  d.add(u"\u4E00", EDCT_CONTENT_USERWORDS, "one");
  d.add(u"\u4E01", EDCT_CONTENT_USERWORDS, "two");
  const Bytes image = d.archive();
  Bytes storage(image.size() + 1);
  std::memcpy(storage.data() + 1, image.data(), image.size());
  vx_status status = 0;
  Dict copy(storage.data() + 1, 0, &status);
  ASSERT_EQ(status, kOk);
  EXPECT_EQ(copy.lookup(u"\u4E01"), d.lookup(u"\u4E01"));
  EXPECT_EQ(copy.lookup(u"\u4E00"), d.lookup(u"\u4E00"));
}

// ---- allocation failures ---------------------------------------------------------

// Three sub-dictionaries sharing the key "k", UTF-8 and UTF-16 keys, a list.
void fill(Dict &d) {
  d.add(u"k", EDCT_CONTENT_USERWORDS, "one");
  d.add(u"k", EDCT_CONTENT_USERWORDS, "two");
  d.add(u"k", EDCT_CONTENT_ORTHOGRAPHIC, "three", "de", nullptr, "e", 0, EDCT_REPR_SZ_STRING);
  d.add(u"\u4E00", EDCT_CONTENT_ORTHOGRAPHIC, "four", "de", nullptr, "e", 0, EDCT_REPR_SZ_STRING);
  d.add(u"k", EDCT_CONTENT_BROAD_NARROWS, "five", nullptr, nullptr, nullptr, 3);
  d.add(u"other", EDCT_CONTENT_BROAD_NARROWS, "six", nullptr, nullptr, nullptr, 3);
  vx_edct_info info{u"N", u"D", u"C", 0, 0, 0};
  ASSERT_EQ(edct_DctSetInfo(d.handle, &info), VX_OK);
}

vx_rsrc_record *default_resource() {
  vx_rsrc_record *resource = nullptr;
  EXPECT_EQ(InitRsrcFunction(g_vxNullHandle, &resource), VX_OK);
  return resource;
}

TEST(ImageAllocationFailure, ArchiveGivesNoMemoryAndKeepsTheSize) {
  Dict d;
  fill(d);
  uint32_t needed = 0;
  ASSERT_EQ(edct_WriteImage(d.record(), nullptr, &needed, 0, 0), VX_OK);
  Bytes buffer(needed);
  for (bool writing : {false, true}) {
    uint32_t size = 0;
    auto r = fault::run_alloc_failures({
        .operation =
            [&] {
              size = writing ? needed : 0;
              // The totals a call before learned would spare the walk that
              // allocates: each attempt starts without them.
              for (EdctSubDct *sub = d.record()->subdcts; sub != nullptr; sub = sub->next) {
                sub->totals_valid = 0;
              }
              return edct_WriteImage(d.record(), writing ? buffer.data() : nullptr, &size, 0, 0);
            },
        .expected_status = 0x801E0086,
        .unchanged = [&] { return size == (writing ? needed : 0); },
    });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.final_status, VX_OK);
    EXPECT_GE(r.failed_attempts, 1u);
    EXPECT_EQ(size, needed);
  }
}

TEST(ImageAllocationFailure, ReadWriteLoadGivesNoMemoryAndKeepsNothing) {
  Dict d;
  fill(d);
  ImageBuffer image(d.archive());
  vx_rsrc_record *resource = default_resource();
  EdctDct *record = nullptr;
  auto r = fault::run_alloc_failures({
      .operation =
          [&] {
            record = nullptr;
            vx_status status = edct_CreateDct_RWDCT(resource, image.data(), &record);
            if (status == VX_OK) {
              EXPECT_EQ(record->entry_count, 6u);
              edct_CloseDct_RWDCT(record);
            }
            return status;
          },
      .expected_status = 0x801E0086,
      .unchanged = [&] { return record == nullptr; },
  });
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.final_status, VX_OK);
  EXPECT_GE(r.failed_attempts, 5u);
}

TEST(ImageAllocationFailure, ReadOnlyOpenAndLookupGiveNoMemory) {
  Dict d;
  fill(d);
  ImageBuffer image(d.archive());
  vx_rsrc_record *resource = default_resource();
  EdctDct *record = nullptr;
  auto opened = fault::run_alloc_failures({
      .operation =
          [&] {
            record = nullptr;
            vx_status status = edct_OpenImage_RODCT(resource, image.data(), &record);
            if (status == VX_OK) edct_CloseDct_RODCT(record);
            return status;
          },
      .expected_status = 0x801E0086,
      .unchanged = [&] { return record == nullptr; },
  });
  EXPECT_TRUE(opened.ok);
  EXPECT_GE(opened.failed_attempts, 4u);  // the record and three views

  ASSERT_EQ(edct_OpenImage_RODCT(resource, image.data(), &record), VX_OK);
  uint32_t last_count = 0;
  auto looked_up = fault::run_alloc_failures({
      .operation =
          [&] {
            spare_drop();  // each attempt allocates its array
            vx_edct_entry *entries = nullptr;
            vx_status status =
                edct_EntryLookup_In_RODCT(u"k", nullptr, record, &entries, &last_count);
            heap_Free(resource->heap, entries);  // null after a failure
            return status;
          },
      .expected_status = 0x801E0086,
  });
  EXPECT_TRUE(looked_up.ok);
  // One allocation: the first view that holds the key takes a block of
  // kSpareEntries records, which the later views fill.
  EXPECT_EQ(looked_up.failed_attempts, 1u);
  EXPECT_EQ(last_count, 4u);
  edct_CloseDct_RODCT(record);
}

// A lookup over several views that fails part-way hands out nothing: a
// caller that frees the array only on success leaks nothing, once or with
// every allocation failing from the N-th on. "k" has more records than the
// first block holds, so the array grows in each of its three views.
TEST(ImageAllocationFailure, ReadOnlyLookupOverSeveralViewsIsAllOrNothing) {
  constexpr uint32_t kPerView[] = {kSpareEntries - 2, kSpareEntries - 2, 1};
  constexpr uint32_t kContents[] = {EDCT_CONTENT_USERWORDS, EDCT_CONTENT_ORTHOGRAPHIC,
                                    EDCT_CONTENT_BROAD_NARROWS};
  Dict d;
  uint32_t total = 0;
  for (int v = 0; v < 3; ++v) {
    for (uint32_t i = 0; i < kPerView[v]; ++i, ++total)
      d.add(u"k", kContents[v], "data " + std::to_string(total));
  }
  ImageBuffer image(d.archive());
  vx_status status = 0;
  Dict ro(image.data(), 1, &status);
  ASSERT_EQ(status, VX_OK);
  for (bool persistent : {false, true}) {
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    auto r = fault::run_alloc_failures({
        .operation =
            [&] {
              spare_drop();  // each attempt allocates its first block
              vx_status s = edct_DctGetEntryData(ro.handle, u"k", nullptr, &entries, &count);
              if (s == VX_OK) {
                EXPECT_EQ(count, total);
                EXPECT_EQ(edct_DctFreeEntryData(ro.handle, entries, count), VX_OK);
              }
              return s;
            },
        .expected_status = 0x801E0086,
        .unchanged = [&] { return entries == nullptr && count == 0; },
        .persistent = persistent,
    });
    EXPECT_TRUE(r.ok) << "persistent " << persistent;
    EXPECT_EQ(r.final_status, VX_OK);
    EXPECT_EQ(r.failed_attempts, 3u);  // the first block, then a growth in each later view
  }
}

// Two defects in different blocks: a corrupt key in the first, the last one
// past the body. The loader checks the whole layout before it walks a key,
// as the read-only open does, so both report the layout's word.
TEST(CorruptImage, LayoutDefectOutranksAKeyDefectInAnEarlierBlock) {
  Dict d;
  fill(d);
  Bytes bytes = d.archive();
  {
    ImageBuffer probe(bytes);
    EdctDct *record = nullptr;
    ASSERT_EQ(edct_OpenImage_RODCT(default_resource(), probe.data(), &record), VX_OK);
    const size_t at = record->views->data_offsets - probe.data();
    edct_CloseDct_RODCT(record);
    testing::set_word(bytes, at, 0);  // "k" of the first block at the filler byte
  }
  testing::set_word(bytes, 4, static_cast<uint32_t>(bytes.size() - 1));
  for (uint32_t read_only : {1u, 0u}) {
    ImageBuffer image(bytes);
    vx_status status = 0;
    Dict dct(image.data(), read_only, &status);
    EXPECT_EQ(status, kPastBody) << "read_only " << read_only;
  }
}

// The same when a later view is corrupt: the entries the earlier views found
// are given up with the failure.
TEST(CorruptImage, LaterCorruptViewMakesTheLookupHandOutNothing) {
  Dict d;
  fill(d);
  Bytes bytes = d.archive();
  {
    // "k" is the first key of the third block; its data offset 0 points at
    // the filler byte.
    ImageBuffer probe(bytes);
    EdctDct *record = nullptr;
    ASSERT_EQ(edct_OpenImage_RODCT(default_resource(), probe.data(), &record), VX_OK);
    const size_t at = record->views->next->next->data_offsets - probe.data();
    edct_CloseDct_RODCT(record);
    testing::set_word(bytes, at, 0);
  }
  ImageBuffer image(bytes);
  vx_status status = 0;
  Dict ro(image.data(), 1, &status);
  ASSERT_EQ(status, VX_OK);
  const int64_t blocks = heap_outstanding_blocks();
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(edct_DctGetEntryData(ro.handle, u"k", nullptr, &entries, &count), kCorrupt);
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(heap_outstanding_blocks(), blocks);
  // The earlier views still answer a filter that leaves the third one out.
  const vx_edct_filter userwords{EDCT_CONTENT_USERWORDS, EDCT_ANY, nullptr, nullptr, nullptr};
  EXPECT_EQ(ro.lookup(u"k", &userwords, &status).size(), 2u);
  EXPECT_EQ(status, VX_OK);
}

// The same for allocation failures: every allocation failing from the N-th
// on (the secure object's and the live registry's included) leaves the
// scrambled buffer as given, and the next attempt on it opens it.
TEST(ImageAllocationFailure, FailedScrambledOpenLeavesTheBufferAsGiven) {
  Dict d;
  fill(d);
  const Bytes given = d.archive(0, kImageScrambled);
  for (uint32_t read_only : {1u, 0u}) {
    ImageBuffer image(given);
    vx_handle dct{};
    auto r = fault::run_alloc_failures({
        .operation =
            [&] {
              vx_status status =
                  edct_DctOpen(g_vxNullHandle, image.data(), read_only, nullptr, nullptr, &dct);
              if (status == VX_OK) {
                // The open needed fewer allocations; the buffer now serves
                // the dictionary, so this is the last attempt.
                fault_reset();
                vx_edct_entry *entries = nullptr;
                uint32_t count = 0;
                EXPECT_EQ(edct_DctGetEntryData(dct, u"k", nullptr, &entries, &count), VX_OK);
                EXPECT_EQ(count, 4u);
                EXPECT_EQ(edct_DctFreeEntryData(dct, entries, count), VX_OK);
                EXPECT_EQ(edct_DctClose(dct), VX_OK);
              }
              return status;
            },
        .expected_status = 0x801E0086,
        .unchanged =
            [&] {
              return safeh_HandlesEqual(dct, g_vxNullHandle) == 1 &&
                     std::equal(given.begin(), given.end(), image.data());
            },
        .any_module = true,
        .persistent = true,
    });
    EXPECT_TRUE(r.ok) << "read_only " << read_only;
    EXPECT_EQ(r.final_status, VX_OK);
    EXPECT_GE(r.failed_attempts, read_only == 1 ? 5u : 10u);
  }
}

// Through the public open, the secure object's allocation included: a failed
// open hands out the null handle and keeps nothing (the plain image is not
// changed by an open, so every attempt sees the same bytes).
TEST(ImageAllocationFailure, OpenGivesNoMemoryAndTheNullHandle) {
  Dict d;
  fill(d);
  ImageBuffer image(d.archive());
  for (uint32_t read_only : {1u, 0u}) {
    vx_handle dct{};
    auto r = fault::run_alloc_failures({
        .operation =
            [&] {
              vx_status status =
                  edct_DctOpen(g_vxNullHandle, image.data(), read_only, nullptr, nullptr, &dct);
              if (status == VX_OK) {
                EXPECT_EQ(edct_DctClose(dct), VX_OK);
              }
              return status;
            },
        .expected_status = 0x801E0086,
        .unchanged = [&] { return safeh_HandlesEqual(dct, g_vxNullHandle) == 1; },
        .any_module = true,  // the secure object's own allocation word
    });
    EXPECT_TRUE(r.ok) << "read_only " << read_only;
    EXPECT_EQ(r.final_status, VX_OK);
    EXPECT_GE(r.failed_attempts, read_only == 1 ? 5u : 10u);
  }
}

}  // namespace
}  // namespace vx
