// Test support for the manager and iterator tests: an iterator closed at the
// end of the test, and whole walks flattened into comparable items.
#ifndef VXCOM_CORE_EDCT_ITER_TESTING_H
#define VXCOM_CORE_EDCT_ITER_TESTING_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/edct/edct_internal.h"
#include "core/edct/image_testing.h"

namespace vx::testing {

// An iterator on a dictionary, closed at the end of the test.
struct Iter {
  vx_handle handle{};
  explicit Iter(vx_handle dct) { EXPECT_EQ(edct_DctItOpen(g_vxNullHandle, dct, &handle), VX_OK); }
  ~Iter() {
    if (handle.object != nullptr) {
      EXPECT_EQ(edct_DctItClose(handle), VX_OK);
    }
  }
  Iter(const Iter &) = delete;
  Iter &operator=(const Iter &) = delete;
  EdctIt *record() const { return static_cast<EdctIt *>(handle.object); }

  uint32_t ended() const {
    uint32_t e = 2;
    EXPECT_EQ(edct_DctItHasEnded(handle, &e), VX_OK);
    return e;
  }
};

// One item as the iterator handed it out.
struct Item {
  std::u16string key;
  std::vector<Found> entries;
  uint32_t new_subdct;
  bool operator==(const Item &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Item &item) {
  out << "{key of " << item.key.size() << " units:";
  for (char16_t unit : item.key) out << ' ' << static_cast<unsigned>(unit);
  out << ", " << item.entries.size() << " entries:";
  for (const Found &f : item.entries) out << " \"" << f.data << '"';
  return out << ", new " << item.new_subdct << '}';
}

// The item at the iterator's position; false when Current failed.
inline bool current_item(vx_handle it, Item *item) {
  const vx_wchar *key = nullptr;
  const vx_edct_entry *entries = nullptr;
  uint32_t count = 0, fresh = 0;
  vx_status s = edct_DctItCurrent(it, &key, &entries, &count, &fresh);
  EXPECT_EQ(s, VX_OK);
  if (s != VX_OK || key == nullptr || entries == nullptr) return false;
  *item = {key, flatten(entries, count), fresh};
  return true;
}

// Every item of a walk from a fresh iterator, key and entries asked at each.
inline std::vector<Item> walk(vx_handle dct) {
  std::vector<Item> items;
  Iter it(dct);
  while (it.ended() == 0) {
    Item item;
    if (!current_item(it.handle, &item)) break;
    items.push_back(item);
    EXPECT_EQ(edct_DctItIncrement(it.handle), VX_OK);
  }
  return items;
}

}  // namespace vx::testing

#endif  // VXCOM_CORE_EDCT_ITER_TESTING_H
