// Out-parameters after a failing call, family by family: every exported
// function sets its out-parameters to none (0, the null pointer, the null
// handle, a zero-filled record) before any check that can fail, so a caller
// never reads back what it left there. Each row calls one function in a way
// that fails (a bad handle, a bad argument, nothing found) with its
// out-parameters filled with a garbage pattern, and checks them afterwards.
//
// The rows marked kept are the parameters a contract leaves alone: in/out
// parameters whose value on entry is an input (a capacity, a cursor, the
// texts to release), brk_ClassOpen's out-parameter, written only on success,
// and srvspi_ArrayAt's element when there is none at the index.
//
// The version queries, critsec_ObjOpen and rsrc_Open fail only for a null
// (or unwritable) out-parameter or when memory runs out, so they have no row.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <vxcom/vxbroker.h>
#include <vxcom/vxedct.h>
#include <vxcom/vxhdrpars.h>
#include <vxcom/vxservices.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/text.h"

namespace {

using vx::test::utf16;

// The fields a slot compares: records field by field, so that padding the
// library need not write does not count.
template <typename T>
auto fields(const T &value) {
  // Wraps a scalar or a pointer in a one-element tuple, so a slot compares by plain ==. Pointers
  // are compared as addresses and never followed, which matters because a slot may hold the
  // garbage pattern. A record type without its own overload below ends up here and then fails to
  // compile unless it has an operator==.
  return std::tuple(value);
}
// For a vx_handle this non-template overload wins over the template above. The record overloads
// must stay above Outs: their parameter types live outside this unnamed namespace, so
// argument-dependent lookup would not find an overload declared after the template that calls it.
auto fields(const vx_handle &h) { return std::tuple(h.object, h.tag); }
auto fields(const vx_secobj &s) { return std::tuple(s.magic, s.identifier, s.shared, s.resource); }
// A field added to a record has to be added to its tuple too, or a slot of that type stops
// noticing it.
auto fields(const vx_array &a) {
  return std::tuple(a.count, a.capacity, a.element_size, a.storage, a.resource);
}
auto fields(const vx_edct_info &i) {
  return std::tuple(i.name, i.description, i.character_set, i.scrambled, i.key_count,
                    i.entry_count);
}

// Gives each byte, padding included, the value 0xA5, so a uint32_t starts as 0xA5A5A5A5 and a
// pointer is not null. T has to be a plain type that may be filled and copied bytewise. The cast
// to void * keeps compilers from warning about memset on a class type.
template <typename T>
T garbage() {
  T value;
  std::memset(static_cast<void *>(&value), 0xA5, sizeof value);
  return value;
}

// The out-parameters of one call: each slot knows what it must hold after it.
class Outs {
 public:
  // A slot holding the garbage pattern that must read as none afterwards.
  template <typename T>
  T *none() {
    // T{} is value-initialised: 0, a null pointer or a record of zeros. Since the slot starts as
    // garbage, a call that returns without writing it leaves 0xA5 bytes behind and fails the
    // comparison.
    return add<T>(garbage<T>(), T{}, "is not none");
  }
  // A slot whose value must be unchanged afterwards.
  template <typename T>
  T *kept(T value = garbage<T>()) {
    // Start value and expected value are the same, so any write that changes a compared field is
    // caught. Pass a value when the call reads the parameter, as with the capacity
    // kept<uint32_t>(1); the garbage default suits a parameter the call must not touch at all.
    return add<T>(value, value, "was changed");
  }

  // Call this after the function under test has returned. The number in the message counts from 1
  // in the order the slots were made; for several slots in one argument list that order is the
  // compiler's choice. The text after it is the slot's own fault wording.
  void expect(const char *call) const {
    for (size_t i = 0; i < slots_.size(); ++i) {
      EXPECT_TRUE(slots_[i]->holds_expected())
          << call << ": out-parameter " << i + 1 << " " << slots_[i]->fault;
    }
  }

 private:
  // Lets one vector hold slots of different types. The destructor has to be virtual because a
  // TypedSlot is deleted through a pointer to Slot.
  struct Slot {
    virtual ~Slot() = default;
    virtual bool holds_expected() const = 0;
    // Points at a string literal given by none() or kept(), so nothing has to be released.
    const char *fault = "";
  };
  template <typename T>
  struct TypedSlot : Slot {
    // The tested function writes into value through the pointer add() returned; expected stays out
    // of its reach for comparison.
    T value, expected;
    // Compares through fields() instead of memcmp, which would also compare padding bytes.
    bool holds_expected() const override { return fields(value) == fields(expected); }
  };

  template <typename T>
  T *add(T value, T expected, const char *fault) {
    auto slot = std::make_unique<TypedSlot<T>>();
    slot->value = value;
    slot->expected = expected;
    slot->fault = fault;
    // Taken before the move below empties the local pointer. The move hands over ownership and
    // leaves the slot where it is on the heap, so the address stays good until the Outs is
    // destroyed.
    T *address = &slot->value;
    slots_.push_back(std::move(slot));
    return address;
  }

  // Slots are held by pointer because the vector may reallocate while a call with several
  // out-parameters is being prepared. Stored by value, the earlier slots would move and the
  // addresses already handed out would dangle.
  std::vector<std::unique_ptr<Slot>> slots_;
};

// Handles that every check refuses: the null handle is of no dictionary,
// manager or iterator, and (null, 7777) is no resource object.
const vx_handle kBad = {nullptr, 0};
// A bad resource needs a handle of its own, because g_vxNullHandle is accepted in that place:
// SetUp opens its objects with it and expects VX_OK.
const vx_handle kBadResource = {nullptr, VX_TAG_RESOURCE};

// Neither row that passes this callback has an element to compare: one has no array and the other
// an empty one.
vx_status no_match(uintptr_t, void *, void *) { return 1; }

// Holds one working object of each kind the rows need. With them a row can get past the handle
// checks and fail later on: a key not found, an iterator that has ended, a capacity that is too
// small.
class FailingCall : public ::testing::Test {
 protected:
  // The order follows the dependencies: the object needs the class, the manager registers
  // dictionaries that are already open, and the iterator needs a dictionary. A failed ASSERT
  // leaves SetUp at once; googletest then skips the test body but still runs TearDown.
  void SetUp() override {
    // Has to be a writable array, since mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/vx_out_parameters_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The directory has just been created and the fixture puts nothing in it, so this path cannot
    // exist.
    missing_ = utf16(dir_ + "/missing.hdr");
    ASSERT_EQ(srvspi_ArrayInit(g_vxNullHandle, 4, &empty_array_), VX_OK);
    // Opening the class on the empty directory succeeds and gives a catalogue without components.
    // The broker rows rely on that for their unknown names.
    ASSERT_EQ(brk_ClassOpenEx(&cls_, utf16(dir_).c_str(), 0, 0, g_vxNullHandle, nullptr), VX_OK);
    ASSERT_EQ(brk_ObjOpen(&obj_, nullptr, nullptr, cls_, nullptr), VX_OK);
    for (vx_handle &d : dct_) {
      ASSERT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &d), VX_OK);
    }
    ASSERT_EQ(edct_DctMgrOpen(g_vxNullHandle, &mgr_), VX_OK);
    // Both dictionaries are registered so that the manager has two handles to report, one more
    // than the capacity of 1 offered in the row that expects 0x801E0085.
    for (vx_handle &d : dct_) ASSERT_EQ(edct_DctMgrRegisterDct(mgr_, d, 0), VX_OK);
    // An empty dictionary's iterator has ended at once.
    ASSERT_EQ(edct_DctItOpen(g_vxNullHandle, dct_[0], &it_), VX_OK);
  }
  // Closes in an order that frees each user before what it uses: the iterator and the manager
  // before the dictionaries, the object before its class. EXPECT rather than ASSERT lets the
  // remaining closes and the removal of the directory run after a failure.
  void TearDown() override {
    EXPECT_EQ(edct_DctItClose(it_), VX_OK);
    EXPECT_EQ(edct_DctMgrClose(mgr_), VX_OK);
    for (vx_handle &d : dct_) EXPECT_EQ(edct_DctClose(d), VX_OK);
    EXPECT_EQ(brk_ObjClose(obj_), VX_OK);
    EXPECT_EQ(brk_ClassClose(cls_), VX_OK);
    EXPECT_EQ(srvspi_ArrayDeinit(&empty_array_), VX_OK);
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::u16string missing_;  // a header file that does not exist
  vx_array empty_array_{};
  vx_brk_class *cls_ = nullptr;   // an empty catalogue
  vx_brk_object *obj_ = nullptr;  // on no engine
  vx_handle dct_[2] = {};         // empty read-write dictionaries, both on mgr_
  vx_handle mgr_ = {};
  vx_handle it_ = {};  // ended
};

struct Row {
  const char *call;
  // The exact status is checked, not just failure, so that a row proves its call stopped at the
  // intended check and not at another one that happens to leave the same out-parameters.
  vx_status status;
  // Makes its slots in the Outs it is given and returns the status of the call. A std::function is
  // needed because the lambdas capture.
  std::function<vx_status(Outs &)> run;
};

TEST_F(FailingCall, LeavesItsOutParametersNone) {
  const vx_wchar *missing = missing_.c_str();
  // The lambdas capture the fixture and the local missing by reference, so the rows are usable
  // only inside this test body.
  const Row rows[] = {
      // ---- foundation services
      {"InitRsrcFunction, no resource", 0x80160101,
       [&](Outs &o) { return InitRsrcFunction(kBadResource, o.none<vx_rsrc_record *>()); }},
      {"srvspi_SecExOpen, bad resource", 0x80160101,
       [&](Outs &o) { return srvspi_SecExOpen(kBadResource, 1, 0, o.none<vx_secobj>()); }},
      {"srvspi_SecOpen, bad resource", 0x80160101,
       [&](Outs &o) { return srvspi_SecOpen(kBadResource, 1, o.none<vx_secobj>()); }},
      {"srvspi_SecExGetState, bad record", 0x80010189,
       [&](Outs &o) { return srvspi_SecExGetState(vx_secobj{}, o.none<uint32_t>()); }},
      {"srvspi_SecExToState, bad record", 0x80010189,
       [&](Outs &o) {
         // This row and the next differ only in the third argument. With a null list and a count
         // of 0 the empty record is what gets refused (0x80010189).
         return srvspi_SecExToState(vx_secobj{}, nullptr, 0, 1, o.none<uint32_t>());
       }},
      {"srvspi_SecExToState, no allowed list", 0x80010182,
       [&](Outs &o) {
         // With a count of 1 and still no list the answer is 0x80010182, although the record is
         // just as bad: the list is checked before the record.
         return srvspi_SecExToState(vx_secobj{}, nullptr, 1, 1, o.none<uint32_t>());
       }},
      {"srvspi_ArrayInit, bad resource", 0x80160101,
       [&](Outs &o) { return srvspi_ArrayInit(kBadResource, 4, o.none<vx_array>()); }},
      {"srvspi_ArrayInit, element size 0", 0x80010204,
       [&](Outs &o) { return srvspi_ArrayInit(g_vxNullHandle, 0, o.none<vx_array>()); }},
      {"srvspi_ArrayClone, no source", 0x80010204,
       [&](Outs &o) { return srvspi_ArrayClone(nullptr, o.none<vx_array>()); }},
      {"srvspi_ArrayAt, no array", 0x80010204,
       [&](Outs &o) { return srvspi_ArrayAt(nullptr, 0, o.none<void *>()); }},
      {"srvspi_ArrayAt, no element there (kept)", 6,
       [&](Outs &o) { return srvspi_ArrayAt(&empty_array_, 0, o.kept<void *>()); }},
      {"srvspi_ArrayPop, no array", 0x80010204,
       [&](Outs &o) { return srvspi_ArrayPop(nullptr, o.none<void *>()); }},
      {"srvspi_ArrayTop, no array", 0x80010204,
       [&](Outs &o) { return srvspi_ArrayTop(nullptr, o.none<void *>()); }},
      {"srvspi_ArrayCount, no array", 0x80010204,
       [&](Outs &o) { return srvspi_ArrayCount(nullptr, o.none<uint32_t>()); }},
      {"srvspi_ArrayBegin, no array", 0x80010204,
       [&](Outs &o) { return srvspi_ArrayBegin(nullptr, o.none<void *>()); }},
      {"srvspi_ArrayBegin, empty array", 0x80010201,
       [&](Outs &o) { return srvspi_ArrayBegin(&empty_array_, o.none<void *>()); }},
      {"srvspi_ArrayNext, no array (cursor kept)", 0x80010204,
       [&](Outs &o) { return srvspi_ArrayNext(nullptr, o.kept<void *>()); }},
      {"srvspi_ArrayFind, no array", 0x80010204,
       [&](Outs &o) {
         return srvspi_ArrayFind(nullptr, 0, no_match, nullptr, o.none<uint32_t>());
       }},
      {"srvspi_ArrayFind, empty array", 0x00010201,
       [&](Outs &o) {
         // 0x00010201 has the top bit clear, so this is a success word and not an error, yet the
         // index must still read 0.
         return srvspi_ArrayFind(&empty_array_, 0, no_match, nullptr, o.none<uint32_t>());
       }},
      {"srvspi_MemblockAlloc, no block", 0x80010204,
       [&](Outs &o) { return srvspi_MemblockAlloc(nullptr, 4, o.none<void *>()); }},
      {"srvspi_MemblockRead, no block", 0x80010204,
       [&](Outs &o) { return srvspi_MemblockRead(nullptr, 4, o.none<void *>()); }},
      {"srvspi_MemblockGetUsed, no block", 0x80010204,
       [&](Outs &o) { return srvspi_MemblockGetUsed(nullptr, o.none<uint32_t>()); }},
      {"srvspi_MemblockGetBegin, no block", 0x80010204,
       [&](Outs &o) { return srvspi_MemblockGetBegin(nullptr, o.none<void *>()); }},

      // ---- header files
      {"hdrpars_ReadFileHeader, missing file", 0x8022018B,
       [&](Outs &o) { return hdrpars_ReadFileHeader(missing, o.none<vx_hdr_file *>()); }},
      {"hdrpars_FindTag, no such tag", VX_OK,
       [&](Outs &o) { return hdrpars_FindTag(nullptr, u"NAME", o.none<vx_hdr_tag *>()); }},
      {"hdrpars_OpenData, no file structure", 0x80220182,
       [&](Outs &o) { return hdrpars_OpenData(u"data", nullptr, o.none<vx_hdr_data *>()); }},
      {"hdrpars_OpenResource, missing file", 0x8022018B,
       [&](Outs &o) {
         return hdrpars_OpenResource(missing, 0, HDRPARS_WHOLE, HDRPARS_RESOURCE_FILE, 0,
                                     o.none<vx_hdr_resource *>());
       }},
      {"hdrpars_DataMap, no length pointer", 0x80220182,
       [&](Outs &o) { return hdrpars_DataMap(nullptr, 0, 1, o.none<const void *>(), nullptr); }},
      {"hdrpars_DataMap, no data pointer", 0x80220182,
       [&](Outs &o) { return hdrpars_DataMap(nullptr, 0, 1, nullptr, o.none<uint32_t>()); }},

      // ---- broker
      {"brk_ClassOpen, no directory (kept)", 0x80150182,
       [&](Outs &o) {
         // The same null directory as in the second brk_ClassOpenEx row, with the same status, but
         // here the caller's pointer must survive.
         return brk_ClassOpen(o.kept<vx_brk_class *>(), nullptr, 0, nullptr, nullptr);
       }},
      {"brk_ClassOpenEx, bad resource", 0x80150180,
       [&](Outs &o) {
         // The path only fills the directory argument. The status expected is the one for the
         // resource, not one about the directory.
         return brk_ClassOpenEx(o.none<vx_brk_class *>(), missing, 0, 0, kBadResource, nullptr);
       }},
      {"brk_ClassOpenEx, no directory", 0x80150182,
       [&](Outs &o) {
         return brk_ClassOpenEx(o.none<vx_brk_class *>(), nullptr, 0, 0, g_vxNullHandle, nullptr);
       }},
      {"brk_ObjOpenEx, unknown engine", 0x80150103,
       [&](Outs &o) {
         return brk_ObjOpenEx(o.none<vx_brk_object *>(), "NOENGINE", nullptr, cls_, nullptr, 0);
       }},
      {"brk_ObjOpen, no class", 0x80150182,
       [&](Outs &o) {
         return brk_ObjOpen(o.none<vx_brk_object *>(), nullptr, nullptr, nullptr, nullptr);
       }},
      {"brk_InterfaceQuery, unknown name", 0x80150104,
       [&](Outs &o) {
         return brk_InterfaceQuery(obj_, "NOADDON", 1, o.none<vx_handle>(), o.none<void *>());
       }},
      {"brk_DataOpen, unknown name", 0x80150104,
       [&](Outs &o) { return brk_DataOpen(obj_, "NOADDON:data", o.none<vx_brk_data *>()); }},
      {"brk_DataMap, no data handle", 0x80150182,
       [&](Outs &o) { return brk_DataMap(obj_, nullptr, 0, 0, o.none<const void *>()); }},
      {"brk_DataSizeQuery, no data handle", 0x80150182,
       [&](Outs &o) { return brk_DataSizeQuery(obj_, nullptr, o.none<uint32_t>()); }},
      {"brk_TagQuery, unknown name", 0x80150104,
       [&](Outs &o) { return brk_TagQuery(obj_, "NOADDON", u"NAME", o.none<const vx_wchar *>()); }},
      {"brk_ComponentListQuery, no type", 0x80150182,
       [&](Outs &o) {
         return brk_ComponentListQuery(obj_, nullptr, o.none<vx_brk_component_list *>());
       }},
      {"brk_BrokerStringQuery, no such component", 0x8015010A,
       [&](Outs &o) {
         return brk_BrokerStringQuery(obj_, "ASRENGINE", u"nobody", o.none<char *>());
       }},
      {"brk_InfoQuery, unknown name", 0x80150104,
       [&](Outs &o) { return brk_InfoQuery(obj_, "NOADDON", o.none<vx_wchar *>()); }},

      // ---- dictionaries
      {"edct_DctOpen, bad resource", 0x80160101,
       [&](Outs &o) {
         return edct_DctOpen(kBadResource, nullptr, 0, nullptr, nullptr, o.none<vx_handle>());
       }},
      {"edct_DctOpen, read-only without image", 0x801E0004,
       [&](Outs &o) {
         // SetUp makes the same call with 0 as the third argument and succeeds; the 1 asks for
         // read-only, which is refused when there is no image.
         return edct_DctOpen(g_vxNullHandle, nullptr, 1, nullptr, nullptr, o.none<vx_handle>());
       }},
      {"edct_DctArchive, bad handle (size kept)", 0x80170189,
       [&](Outs &o) { return edct_DctArchive(kBad, nullptr, o.kept<uint32_t>(), 0, 0); }},
      {"edct_DctGetInfo, bad handle", 0x80170189,
       [&](Outs &o) { return edct_DctGetInfo(kBad, o.none<vx_edct_info>()); }},
      {"edct_DctFreeInfo, bad handle (texts kept)", 0x80170189,
       [&](Outs &o) { return edct_DctFreeInfo(kBad, o.kept<vx_edct_info>()); }},
      {"edct_DctGetCallbackError, bad handle", 0x80170189,
       [&](Outs &o) { return edct_DctGetCallbackError(kBad, o.none<int32_t>()); }},
      {"edct_DctGetEntryData, bad handle", 0x80170189,
       [&](Outs &o) {
         return edct_DctGetEntryData(kBad, u"key", nullptr, o.none<vx_edct_entry *>(),
                                     o.none<uint32_t>());
       }},
      {"edct_DctGetEntryData, no key", 0x801E0083,
       [&](Outs &o) {
         return edct_DctGetEntryData(dct_[0], nullptr, nullptr, o.none<vx_edct_entry *>(),
                                     o.none<uint32_t>());
       }},
      {"edct_DctGetEntryData, not found", 0x801E0000,
       [&](Outs &o) {
         // The last of three depths for one function: a bad handle, then a good handle without a
         // key, then a valid call that finds nothing in an empty dictionary. Both out-parameters
         // must be none each time.
         return edct_DctGetEntryData(dct_[0], u"key", nullptr, o.none<vx_edct_entry *>(),
                                     o.none<uint32_t>());
       }},

      // ---- dictionary managers
      {"edct_DctMgrOpen, bad resource", 0x80160101,
       [&](Outs &o) { return edct_DctMgrOpen(kBadResource, o.none<vx_handle>()); }},
      {"edct_DctMgrGetRegisteredDcts, bad handle (size asked)", 0x80170189,
       [&](Outs &o) { return edct_DctMgrGetRegisteredDcts(kBad, nullptr, o.none<uint32_t>()); }},
      {"edct_DctMgrGetRegisteredDcts, capacity too small (kept)", 0x801E0085,
       [&](Outs &o) {
         // One handle of room and a capacity of 1 against two registered dictionaries. The call
         // must write neither a partial list nor the needed size: the handle slot keeps its
         // garbage and the capacity stays 1.
         return edct_DctMgrGetRegisteredDcts(mgr_, o.kept<vx_handle>(), o.kept<uint32_t>(1));
       }},
      {"edct_DctMgrGetEntryData, bad handle", 0x80170189,
       [&](Outs &o) {
         return edct_DctMgrGetEntryData(kBad, u"key", nullptr, o.none<vx_edct_entry *>(),
                                        o.none<uint32_t>(), o.none<vx_handle>());
       }},
      {"edct_DctMgrGetEntryData, not found", 0x801E0000,
       [&](Outs &o) {
         return edct_DctMgrGetEntryData(mgr_, u"key", nullptr, o.none<vx_edct_entry *>(),
                                        o.none<uint32_t>(), o.none<vx_handle>());
       }},

      // ---- dictionary iterators
      {"edct_DctItOpen, bad resource", 0x80160101,
       [&](Outs &o) { return edct_DctItOpen(kBadResource, dct_[0], o.none<vx_handle>()); }},
      {"edct_DctItOpen, bad dictionary", 0x80170189,
       [&](Outs &o) { return edct_DctItOpen(g_vxNullHandle, kBad, o.none<vx_handle>()); }},
      {"edct_DctItHasEnded, bad handle", 0x80170189,
       [&](Outs &o) { return edct_DctItHasEnded(kBad, o.none<uint32_t>()); }},
      {"edct_DctItCurrent, bad handle", 0x80170189,
       [&](Outs &o) {
         return edct_DctItCurrent(kBad, o.none<const vx_wchar *>(), o.none<const vx_edct_entry *>(),
                                  o.none<uint32_t>(), o.none<uint32_t>());
       }},
      {"edct_DctItCurrent, ended", 0x801E000D,
       [&](Outs &o) {
         // The handle is valid here. The iterator was opened on an empty dictionary, so it has no
         // current entry and all four out-parameters must be none.
         return edct_DctItCurrent(it_, o.none<const vx_wchar *>(), o.none<const vx_edct_entry *>(),
                                  o.none<uint32_t>(), o.none<uint32_t>());
       }},
  };
  for (const Row &row : rows) {
    // A new Outs for each row keeps the slots of one call out of the next one's check. The
    // out-parameters are checked even when the status was wrong, and a failing row does not stop
    // the rest.
    Outs outs;
    EXPECT_EQ(row.run(outs), row.status) << row.call;
    outs.expect(row.call);
  }
}

}  // namespace
