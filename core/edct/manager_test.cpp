// Dictionary managers: list order, registration rules, the size query, the
// lookup across dictionaries and the release of the list on close.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/edct/edct_internal.h"
#include "core/edct/image_testing.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

using testing::Dict;
using testing::flatten;
using testing::Found;

// The lookup returns this when no dictionary on the list has a matching entry. It is an answer
// that tests compare with, not a breakdown of the manager.
constexpr vx_status kNotFound = 0x801E0000;

// Owns one open manager for the length of a test. The destructor expects the close to succeed, so
// a test that closes the manager itself must set handle back to {} first.
struct Mgr {
  vx_handle handle{};
  Mgr() { EXPECT_EQ(edct_DctMgrOpen(g_vxNullHandle, &handle), VX_OK); }
  ~Mgr() {
    if (handle.object != nullptr) {
      EXPECT_EQ(edct_DctMgrClose(handle), VX_OK);
    }
  }
  // A copy would hold the same handle, and the second destructor would try to close a manager that
  // is already closed.
  Mgr(const Mgr &) = delete;
  Mgr &operator=(const Mgr &) = delete;

  // Returns the status instead of expecting VX_OK, so that tests can also check refused
  // registrations.
  vx_status add(const Dict &d, uint32_t at_front) {
    return edct_DctMgrRegisterDct(handle, d.handle, at_front);
  }
  // The registered dictionaries' records, head first.
  std::vector<void *> list() const {
    // Two calls: without an array the manager only reports how many dictionaries it holds, then n
    // goes back in as the capacity of an array of just that size.
    uint32_t n = 0;
    EXPECT_EQ(edct_DctMgrGetRegisteredDcts(handle, nullptr, &n), VX_OK);
    std::vector<vx_handle> handles(n);
    EXPECT_EQ(edct_DctMgrGetRegisteredDcts(handle, handles.data(), &n), VX_OK);
    std::vector<void *> out;
    for (const vx_handle &h : handles) out.push_back(h.object);
    return out;
  }
};

// Reads the count straight from the record, without the dictionary's lock. That is enough here
// because no test changes it from another thread.
int32_t registered(const Dict &d) { return d.record()->register_count; }

class ThreeDictionaries : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each holds "all"; only d2 holds "last".
    for (int i = 0; i < 3; ++i)
      d_[i].add(u"all", EDCT_CONTENT_USERWORDS, "from d" + std::to_string(i + 1));
    // D2 ends up at the tail of the list, so a lookup of "last" has to pass both other
    // dictionaries before it is answered.
    d_[1].add(u"last", EDCT_CONTENT_USERWORDS, "only d2");
    // Register D1 at the back, D2 at the back, D3 at the front: D3, D1, D2.
    ASSERT_EQ(m_.add(d_[0], 0), VX_OK);
    ASSERT_EQ(m_.add(d_[1], 0), VX_OK);
    ASSERT_EQ(m_.add(d_[2], 1), VX_OK);
  }
  // The index counts from 0 while the dictionaries' names count from 1: rec(2) is D3.
  void *rec(int i) const { return d_[i].handle.object; }

  // The data of the answer to key and the dictionary that gave it.
  std::vector<Found> ask(const std::u16string &key, vx_handle *who, vx_status *status) {
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    *status = edct_DctMgrGetEntryData(m_.handle, key.c_str(), nullptr, &entries, &count, who);
    // The entries are flattened before they are freed, since the pointers must not be used
    // afterwards.
    std::vector<Found> out = flatten(entries, count);
    // Entries go back to the dictionary that answered, not to the manager. When nothing is found,
    // count is 0 and *who is the null handle, so there is nothing to free.
    if (count != 0) {
      EXPECT_EQ(edct_DctFreeEntryData(*who, entries, count), VX_OK);
    }
    return out;
  }

  // Members are destroyed in reverse order. The manager's close lowers the register counts, and a
  // dictionary refuses to close while its count is above 0.
  Dict d_[3];  // declared before the manager: closed after it
  Mgr m_;
};

TEST_F(ThreeDictionaries, ListOrderIsSearchOrderAndPromotionMovesToTheHead) {
  // The list grows as D1, then D1 D2, then D3 D1 D2, because only the last registration asks for
  // the front.
  EXPECT_EQ(m_.list(), (std::vector<void *>{rec(2), rec(0), rec(1)}));
  vx_handle who{};
  vx_status status = 0;
  EXPECT_EQ(ask(u"all", &who, &status)[0].data, "from d3");
  EXPECT_EQ(status, VX_OK);
  EXPECT_TRUE(safeh_HandlesEqual(who, d_[2].handle));

  // D2 is unlinked from the tail and put before D3. The other two keep their order, so D3 D1 D2
  // becomes D2 D3 D1.
  ASSERT_EQ(edct_DctMgrPromoteDct(m_.handle, d_[1].handle), VX_OK);
  EXPECT_EQ(m_.list(), (std::vector<void *>{rec(1), rec(2), rec(0)}));
  ASSERT_EQ(edct_DctMgrPromoteDct(m_.handle, d_[1].handle), VX_OK);  // the head already
  EXPECT_EQ(m_.list(), (std::vector<void *>{rec(1), rec(2), rec(0)}));
  EXPECT_EQ(ask(u"all", &who, &status)[0].data, "from d2");
  // Promotion only relinks a node that is already there, so each count stays at the 1 its
  // registration gave it.
  for (const Dict &d : d_) EXPECT_EQ(registered(d), 1);
}

// The whole list is searched before a node is made, so the refusal doesn't depend on the end asked
// for, and neither list nor count changes.
TEST_F(ThreeDictionaries, RegisteringTwiceIsRefusedAtEitherEnd) {
  for (uint32_t at_front : {0u, 1u}) {
    EXPECT_EQ(m_.add(d_[0], at_front), 0x801E0007u);
    EXPECT_EQ(m_.list(), (std::vector<void *>{rec(2), rec(0), rec(1)}));
    EXPECT_EQ(registered(d_[0]), 1);
  }
}

TEST_F(ThreeDictionaries, KeyOnlyInTheLastDictionaryIsAnsweredByIt) {
  vx_handle who{};
  vx_status status = 0;
  EXPECT_EQ(
      ask(u"last", &who, &status),
      (std::vector<Found>{{EDCT_CONTENT_USERWORDS, EDCT_REPR_BINARY, 0, "", "", "", "only d2"}}));
  EXPECT_EQ(status, VX_OK);
  EXPECT_TRUE(safeh_HandlesEqual(who, d_[1].handle));

  // who still holds D2 from the lookup above, so this also shows that a failed lookup resets it.
  EXPECT_TRUE(ask(u"nowhere", &who, &status).empty());
  EXPECT_EQ(status, kNotFound);
  EXPECT_TRUE(safeh_HandlesEqual(who, g_vxNullHandle));
}

TEST_F(ThreeDictionaries, SizeQueryAndTooSmallBuffer) {
  vx_handle handles[3] = {};
  uint32_t n = 0;
  ASSERT_EQ(edct_DctMgrGetRegisteredDcts(m_.handle, nullptr, &n), VX_OK);
  EXPECT_EQ(n, 3u);
  // Room for 2 handles with 3 registered: the call is refused before anything is written, so both
  // n and the array keep their values.
  n = 2;
  EXPECT_EQ(edct_DctMgrGetRegisteredDcts(m_.handle, handles, &n), 0x801E0085u);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(handles[0].object, nullptr);
  n = 3;
  ASSERT_EQ(edct_DctMgrGetRegisteredDcts(m_.handle, handles, &n), VX_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_TRUE(safeh_HandlesEqual(handles[0], d_[2].handle));
  EXPECT_TRUE(safeh_HandlesEqual(handles[2], d_[1].handle));
  EXPECT_EQ(edct_DctMgrGetRegisteredDcts(m_.handle, handles, nullptr), 0x801E0083u);
}

TEST_F(ThreeDictionaries, UnregisterTakesOutOneAndCloseReleasesTheRest) {
  EXPECT_EQ(edct_DctClose(d_[0].handle), 0x801E0006u);
  ASSERT_EQ(edct_DctMgrUnregisterDct(m_.handle, d_[0].handle), VX_OK);
  EXPECT_EQ(registered(d_[0]), 0);
  EXPECT_EQ(m_.list(), (std::vector<void *>{rec(2), rec(1)}));
  // D1 no longer has a node, so the call ends before it reaches the count, which stays at 0
  // instead of going to -1.
  EXPECT_EQ(edct_DctMgrUnregisterDct(m_.handle, d_[0].handle), 0x801E0008u);
  EXPECT_EQ(edct_DctMgrPromoteDct(m_.handle, d_[0].handle), 0x801E0008u);

  // Registered again so that the close below has all three dictionaries to release.
  ASSERT_EQ(m_.add(d_[0], 0), VX_OK);
  ASSERT_EQ(edct_DctMgrClose(m_.handle), VX_OK);
  for (const Dict &d : d_) EXPECT_EQ(registered(d), 0);
  // The closed manager's handle is refused, not read.
  EXPECT_EQ(edct_DctMgrPromoteDct(m_.handle, d_[0].handle), kEdctStaleHandle);
  // Keeps the destructor from closing the manager a second time.
  m_.handle = {};
}

TEST(Manager, EmptyManagerAnswersNotFoundAndHoldsNothing) {
  Mgr m;
  Dict d;
  // The outputs start with values that are neither null nor 0, so the checks below fail if the
  // lookup leaves them alone. The pointer itself is never followed.
  vx_edct_entry *entries = reinterpret_cast<vx_edct_entry *>(&m);
  uint32_t count = 5;
  vx_handle who = d.handle;
  EXPECT_EQ(edct_DctMgrGetEntryData(m.handle, u"x", nullptr, &entries, &count, &who), kNotFound);
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(safeh_HandlesEqual(who, g_vxNullHandle));
  EXPECT_EQ(edct_DctMgrUnregisterDct(m.handle, d.handle), 0x801E0008u);
  EXPECT_EQ(edct_DctMgrPromoteDct(m.handle, d.handle), 0x801E0008u);
  EXPECT_EQ(edct_DctMgrGetEntryData(m.handle, nullptr, nullptr, &entries, &count, &who),
            0x801E0083u);
  EXPECT_EQ(edct_DctMgrGetEntryData(m.handle, u"x", nullptr, &entries, &count, nullptr),
            0x801E0083u);
  EXPECT_EQ(edct_DctMgrOpen(g_vxNullHandle, nullptr), 0x801E0083u);
}

TEST(Manager, DictionaryOnTwoManagersClosesOnlyAfterBoth) {
  Dict d;
  // Held by pointer so that this manager can be closed in the middle of the test, while the second
  // one stays open.
  auto first = std::make_unique<Mgr>();
  Mgr second;
  ASSERT_EQ(first->add(d, 0), VX_OK);
  ASSERT_EQ(second.add(d, 1), VX_OK);
  EXPECT_EQ(registered(d), 2);
  EXPECT_EQ(edct_DctClose(d.handle), 0x801E0006u);
  first.reset();  // closing the manager unregisters
  EXPECT_EQ(registered(d), 1);
  EXPECT_EQ(edct_DctClose(d.handle), 0x801E0006u);
  ASSERT_EQ(edct_DctMgrUnregisterDct(second.handle, d.handle), VX_OK);
  EXPECT_EQ(registered(d), 0);
}

TEST(Manager, ReadOnlyDictionariesAnswerWithEntriesIntoTheirImage) {
  Dict rw;
  rw.add(u"key", EDCT_CONTENT_USERWORDS, "image data");
  // Declared before the read-only dictionary and so destroyed after it: the dictionary reads its
  // entries from this buffer.
  testing::ImageBuffer image(rw.archive());
  vx_status status = 0;
  Dict ro(image.data(), 1, &status);
  ASSERT_EQ(status, VX_OK);
  Mgr m;
  ASSERT_EQ(m.add(ro, 0), VX_OK);
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  vx_handle who{};
  ASSERT_EQ(edct_DctMgrGetEntryData(m.handle, u"key", nullptr, &entries, &count, &who), VX_OK);
  ASSERT_EQ(count, 1u);
  // The data pointer lies within the image's bytes, from its first up to but not including its
  // end, so the entry's data was not copied out.
  EXPECT_GE(static_cast<const unsigned char *>(entries[0].data), image.data());
  EXPECT_LT(static_cast<const unsigned char *>(entries[0].data), image.data() + image.size);
  EXPECT_EQ(edct_DctFreeEntryData(who, entries, count), VX_OK);
  ASSERT_EQ(edct_DctMgrUnregisterDct(m.handle, ro.handle), VX_OK);
}

// The list is released from its tail towards its head and the release stops
// at the first dictionary whose register count is wrong, leaving it and the
// nodes before it in their order. The walk needs no recursion, so a long
// list cannot exhaust the stack.
TEST(ManagerList, ReleaseGoesTailFirstAndStopsAtAWrongRegisterCount) {
  Dict d[4];
  Mgr m;
  for (const Dict &x : d) ASSERT_EQ(m.add(x, 0), VX_OK);
  auto *mgr = static_cast<EdctMgr *>(m.handle.object);
  // Sets up the mismatch: the node of d[1] is still on the list, but its count has nothing left to
  // lower.
  d[1].record()->register_count = 0;
  // The nodes of d[3] and d[2] go, each count falling from 1 to 0. d[1] then stops the release, so
  // d[0] is not reached and keeps its 1.
  ASSERT_EQ(edct_FreeDctList(mgr->resource->heap, &mgr->list), 0x801E000Au);
  EXPECT_EQ(registered(d[3]), 0);
  EXPECT_EQ(registered(d[2]), 0);
  EXPECT_EQ(registered(d[0]), 1);
  EXPECT_EQ(m.list(), (std::vector<void *>{d[0].handle.object, d[1].handle.object}));
  // With the count right again a second call finishes the release, which leaves the manager an
  // empty list to close with.
  d[1].record()->register_count = 1;
  ASSERT_EQ(edct_FreeDctList(mgr->resource->heap, &mgr->list), VX_OK);
  EXPECT_EQ(mgr->list, nullptr);
  for (const Dict &x : d) EXPECT_EQ(registered(x), 0);
}

TEST(ManagerList, LongListIsReleasedWhole) {
  constexpr int kNodes = 200000;
  Dict d;
  auto *dct = d.record();
  Mgr m;
  auto *mgr = static_cast<EdctMgr *>(m.handle.object);
  // The same handle many times over: the release only reads each node's
  // handle and count, which the test sets to the number of nodes.
  for (int i = 0; i < kNodes; ++i) {
    // Linked by hand because registering refuses a handle that is already on the list. The node
    // must come from the heap that edct_FreeDctList is given to free it.
    auto *node =
        static_cast<EdctMgrNode *>(heap_Calloc(mgr->resource->heap, 1, sizeof(EdctMgrNode)));
    ASSERT_NE(node, nullptr);
    node->dct = d.handle;
    node->next = mgr->list;
    mgr->list = node;
  }
  // Each node lowers the count by one, so 200000 nodes bring it to exactly 0. A smaller start
  // would run out early and stop the release with 0x801E000A.
  dct->register_count = kNodes;
  ASSERT_EQ(edct_FreeDctList(mgr->resource->heap, &mgr->list), VX_OK);
  EXPECT_EQ(dct->register_count, 0);
  EXPECT_EQ(mgr->list, nullptr);
}

}  // namespace
}  // namespace vx
