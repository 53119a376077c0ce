// How long an object the library hands out behind a handle lives: one unit
// for every kind (resources, dictionaries, managers, iterators, the broker's
// classes, objects and data records), so that the next kind copies one
// pattern. registry.cpp keeps the live records and the quarantine,
// resolve.cpp the resolve, gate.cpp the call gate. Dictionaries, managers and
// iterators take every step below; resources and the broker's records take
// steps 1, 3, the unregister of 5 and 6 (a resource is never used while it
// closes; the broker's calls run under its class lock).
//
// THE SEQUENCE
//
//  1. Open and register. The opener makes the record, opens its lock, and
//     registers it under its tag (live_record_add). From then on its handle
//     passes the handle check without a pointer probe.
//  2. Announce. A call on a dictionary, manager or iterator writes its
//     thread's slot (the record's address, "held", and "reading" for a call
//     that will hold it shared) before it reads anything of the record, and
//     then fences (F1). A call that works with a second object it holds no
//     call on (a manager registering a dictionary) announces that one too
//     (GateProtect), so that its close waits.
//  3. Resolve, once. One registry probe (record_resolve) says what the
//     address is: live under the handle's tag (the record may be read),
//     closed (from its close on: refused with the kind's closed status and
//     no pointer probe, since the block is still the library's), or unknown
//     (the pointer probes run for their status, then the handle is refused as
//     closed: a live record is never unknown). A record opened on a resource
//     then asks whether the resource is still open (resource_still_open),
//     which costs one load while no resource has closed since it last
//     looked, and the resource's tag word.
//  4. Hold shared or alone, in the mode announced. Shared: the slot says
//     "reading", the fence of F2 follows, the writing word must be 0 and the
//     closing word 0. Alone: the record's lock, closing 0, writing := 1, the
//     fence of F2, then a wait until no other thread's slot says "reading"
//     for the record. Sole (an iterator, never held shared): the lock alone.
//  5. Close, from inside the hold alone that is the thread's only call on
//     the record: mark (closing := 1, so that every later hold is refused),
//     leave the hold (calls waiting for the lock wake and are refused),
//     unregister (live_record_close: later resolves refuse the handle as
//     closed), the barrier (F1's other side), and wait until no other
//     thread's slot names the record. The barrier comes before the wait: it
//     is what makes the announcements of calls in flight visible to it.
//  6. Retire and free. The close frees what the record owns, then hands the
//     record's block to live_record_retire: one explicit call, on the closing
//     thread. The block waits in the quarantine, still known to the registry
//     as closed, until kQuarantineOpens further records have been registered;
//     only then is it really freed and forgotten, and only then can its
//     address come back. A record that was never handed out (an open that
//     failed) is freed at once (live_record_free says which).
//
// INVARIANTS
//
//  I1 A record is registered from its open to its close, under one tag; a
//     resolve that finds it live may read it.
//  I2 A slot's word is written by its own thread only, and names a record
//     from before the thread's first read of it until after its last.
//  I3 From its close until its quarantine ends a record's block is the
//     library's memory, known to the registry as closed: no allocation
//     returns its address, so a stale handle cannot pass for a new record,
//     and refusing it reads nothing of it.
//  I4 Once closing is 1 no hold is granted: a shared hold reads closing after
//     its fenced "reading", an alone or sole hold reads it under the lock.
//  I5 The counts that live on one object but are changed by calls on others
//     (a dictionary's register count and open-iterator count) change only
//     through count_add and count_lower, under the object's lock; count_add
//     refuses once closing is 1, and count_lower only lowers a count above 0,
//     which a closing object never has (its close refuses while one is). The
//     object's close reads them under its hold alone, so after a close that
//     found them 0 none moves.
//  I6 A thread never asks to hold an object alone while it holds it shared:
//     a writer on another thread would wait for its "reading" while it waits
//     for the writer's lock (asserted in debug builds). Nested calls of the
//     thread that holds an object (a Notify inside an add) pass at once.
//  I7 Registry tables, slot blocks and per-thread blocks are never freed, so
//     a probe or a wait that walks them never reads freed memory.
//
// FENCES, AND WHICH PAIRS WITH WHICH
//
//  F1 announce (slot store), fence, registry probe  <->  unregister
//     (registry store), barrier, slot loads of the wait. Of a call and a
//     close that meet, at least one sees the other: the close waits for the
//     call, or the call finds the record closed.
//  F2 "reading" (slot store), fence, writing-word load  <->  writing := 1,
//     fence, slot loads of the wait. A reader and a writer never both pass.
//     A shared call's announcement says "reading" already, so the one fence
//     it takes with the hold serves F1 and F2. On a record whose writers are
//     rare (RecordGate::rare_writers: a read-only dictionary, held alone only
//     to close it, archive it or build its index) the writer passes the
//     process barrier instead of its fence, and the reader's side is what a
//     call's side of F1 is: a compiler fence while the barrier is there.
//  F3 a resource's unregister, then the owner-close count moved (release)
//     <->  the count read (acquire), then the registry asked: a resolve that
//     sees the count move finds the resource closed.
//  The barrier: a call that will not hold its record shared leaves its F1
//  fence to the close, which pays for both sides with one process-wide
//  barrier (the kernel's expedited membarrier: every running thread passes
//  a full fence; one not running passed one when it was switched out), so
//  the call's side is a compiler fence only. Where the kernel offers no
//  barrier, or refuses one after calls came to rely on it, both sides fence
//  in full (gate.cpp says how the switch stays sound).
//
// UNDER THREADSANITIZER
//
//  The sanitizer does not model fences, nor the barrier. Under it every full
//  fence and every barrier side is one read-modify-write of a single shared
//  word instead: a stronger protocol than the one that ships (the updates
//  fall in one total order, and each sees everything before the one it
//  follows). The shipped path is still right because F1 and F2 need only
//  what seq_cst fences give: of two threads that each store, fence, then
//  load the other's word, at least one load sees the other's store (the
//  fences are totally ordered, and the later one's load follows the earlier
//  one's store). The barrier puts such a fence into every running thread at
//  some point of its run: a call announced before that point is seen by the
//  close's wait, one announced after it probes the registry after it too and
//  finds the unregister that came before the barrier. So the sanitizer
//  checks the data races of the protocol, and the stress tests check the
//  shipped ordering itself: the gate's (lifetime_test.cpp, a close racing
//  readers and writers) and the dictionaries' (dct_thread_test.cpp) run in
//  the plain and address-sanitizer builds, where the real fences and the
//  barrier are in force.
//
// WHAT EACH STEP COSTS
//
//  - announce: one write of the thread's own slot and a compiler fence
//    while the barrier is there (else a full fence).
//  - resolve: one registry probe (a hash, a slot or two, the rebuild count
//    twice), no lock, no write; the owner check one load. An unknown address
//    pays for the pointer probes (system calls, tens of microseconds).
//  - hold shared: a full fence (F2), none on a record with rare writers
//    while the barrier is there; readers write no shared cache line. Hold
//    alone: the lock, a fence (the barrier, on a record with rare writers),
//    and a walk of every slot block of every thread that ever called (eight
//    slots a block).
//  - close: one process-wide barrier and a walk of every slot block; every
//    iterator close pays the same. Unregister and retire: the registry's
//    mutex each, and a slot.
#ifndef VXCOM_CORE_SERVICES_LIFETIME_LIFETIME_H
#define VXCOM_CORE_SERVICES_LIFETIME_LIFETIME_H

#include <vxcom/vxservices.h>
#include <vxcom/vxstatus.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/platform/thread_annotations.h"
#include "core/services/status.h"

namespace vx {

// ---- records: the registry and the quarantine (registry.cpp) -----------------
//
// A check (live_record_is, live_record_state, record_resolve) takes no lock
// and may run on any number of threads beside registrations and removals.

// Step 1. False only when the registry has no room and no memory for more:
// the caller then fails its open with its allocation status, since a record
// missing from the registry would be refused as closed.
bool live_record_add(const void *record, uint32_t tag);
// Step 5's unregister: later checks find the record no longer live, and
// know it as closed (its size bytes still the library's) until the
// quarantine its retirement begins is over; its handle is refused without a
// pointer probe from the close on. A record closed this way is retired, or
// kept for good (a close that fails after it), never freed otherwise.
void live_record_close(const void *record, size_t size);
// Takes a record out of the registry, not known as closed (for records that
// are not freed through live_record_retire).
void live_record_remove(const void *record);
bool live_record_is(const void *record, uint32_t tag);

// Step 6: the block of a record that has been closed (size bytes, the
// record's own) goes to the quarantine and counts as freed for the heap's
// leak checks; where the quarantine cannot grow (out of memory) it is freed
// at once, the one case in which its address may come back early.
void live_record_retire(vx_heap heap, void *record, size_t size);
inline constexpr uint64_t kQuarantineOpens = 65536;

// For code that frees a record both at its close and after an open that
// failed: the close's block retires, the block of a record never handed out
// is freed at once (failing opens do not fill the quarantine).
enum class RecordEnd { kClosed, kNotHandedOut };
inline void live_record_free(vx_heap heap, void *record, size_t size, RecordEnd end) {
  if (end == RecordEnd::kClosed) {
    live_record_retire(heap, record, size);
  } else {
    heap_Free(heap, record);
  }
}

// What one registry probe knows of an address.
enum class RecordState {
  kLive,     // registered under the tag asked for
  kClosed,   // closed or retired, and the size asked for lies within its block
  kUnknown,  // anything else: not the library's record of that kind
};
RecordState live_record_state(const void *record, uint32_t tag, uint32_t size);

// Step 3 for one kind of record.
struct RecordKind {
  uint32_t tag;      // the handle's tag
  uint32_t size;     // bytes the handle check covers
  vx_status closed;  // what a handle whose record is not live gives
};

// The safe-handle check (tag, address, then the probes for an address the
// registry does not know) with one registry probe; *state says what the
// registry knew. A closed record passes it unprobed: its block is readable
// and writable, as the probes would find.
vx_status handle_check(vx_handle handle, uint32_t tag, uint32_t size, RecordState *state);
// The pointer probes (readable, then writable) for an address the registry
// does not know; their failure, else VX_OK.
vx_status probe_access(void *object, uint32_t size);

// Resolves handle to its live record: the failure of the handle check is
// returned unchanged, a record that is not live gives kind.closed (an
// address the registry does not know after the probes, which give their own
// failure). *record is the record on success, else null.
inline vx_status record_resolve(vx_handle handle, const RecordKind &kind, void **record) {
  *record = nullptr;
  if (handle.tag != kind.tag || handle.object == nullptr) return VX_SAFEH_INVALID_HANDLE;
  const RecordState state = live_record_state(handle.object, kind.tag, kind.size);
  if (state == RecordState::kLive) {
    *record = handle.object;
    return VX_OK;
  }
  if (state == RecordState::kUnknown) {
    vx_status status = probe_access(handle.object, kind.size);
    if (failed(status)) return status;
  }
  // Readable and writable but not live: closed, or never a record of this
  // kind (a look-alike the caller built). Either is refused unread.
  return kind.closed;
}

// ---- owners: a record opened on another ------------------------------------------
//
// A dictionary, manager or iterator refuses calls once the resource it was
// opened with is closed. Instead of probing the registry for the resource on
// every call, every close of a resource moves one process-wide count
// (owner_closed, after the resource is unregistered), and the record keeps
// the count at which it last found its resource open. While the count has
// not moved no resource has closed, so neither has its own; once it has,
// the next call asks the registry and keeps the new count.

struct OwnerWatch {
  std::atomic<uint64_t> seen;  // the owner-close count when the owner was last found open
};

void owner_closed();
uint64_t owner_closes();

// Whether the owner is still open (registered): at once while no owner has
// closed since the watch last looked, else as still_open() says (which asks
// the registry).
template <typename StillOpen>
bool owner_open(OwnerWatch *watch, StillOpen still_open) {
  const uint64_t closes = owner_closes();
  if (watch->seen.load(std::memory_order_relaxed) == closes) return true;
  if (!still_open()) return false;
  // Read before the registry was asked: a close after it moved the count on.
  watch->seen.store(closes, std::memory_order_relaxed);
  return true;
}

// The default resource record, what the null handle stands for (rsrc.cpp).
extern vx_rsrc_record g_default_resource;

// A resource record's tag word. It may be read on one thread while another
// closes the record and zeroes it, so both sides use atomic access. Such a
// read can land after the close: the block is then in the registry's
// quarantine, still the library's memory, which the address sanitizer has
// been told to treat as freed; this one read is exempt from that, since the
// quarantine is what makes it safe.
__attribute__((no_sanitize("address"))) inline uint16_t resource_tag(const vx_rsrc_record *record) {
  return std::atomic_ref<uint16_t>(const_cast<vx_rsrc_record *>(record)->tag)
      .load(std::memory_order_relaxed);
}

// resource_still_open when the quick answer does not hold (rsrc.cpp).
bool resource_recheck(vx_handle handle, const vx_rsrc_record *record, OwnerWatch *watch);

// What InitRsrcFunction of handle would say of the resource record an
// object keeps: handle names record, record is open, and its tag is still
// 7777 (read on every call, as the caller may have written it). The registry
// is asked only after some resource has closed since watch last looked.
inline bool resource_still_open(vx_handle handle, const vx_rsrc_record *record, OwnerWatch *watch) {
  const bool named = handle.tag == VX_TAG_RESOURCE ? handle.object == record
                                                   : handle.object == nullptr && handle.tag == 0 &&
                                                         record == &g_default_resource;
  const bool quick = named && (record == &g_default_resource ||
                               watch->seen.load(std::memory_order_relaxed) == owner_closes());
  if (!quick) return resource_recheck(handle, record, watch);
  return resource_tag(record) == VX_TAG_RESOURCE;
}

// ---- the call gate (gate.cpp) ------------------------------------------------------

// The gate's words in a record.
struct RecordGate {
  std::atomic<uint32_t> writing;  // 1 while a thread holds the object to change it
  std::atomic<uint32_t> closing;  // 1 once a close has begun: later holds are refused
  OwnerWatch owner;               // the owner check of step 3
  // Set before the record is registered, never changed: the object is held
  // alone so rarely (a read-only dictionary: its close, the building of its
  // index, an archive) that a writer passes the process barrier for F2 and
  // its readers fence as an announcement does (lifetime.h, F2).
  uint32_t rare_writers;
};

// One slot of a thread: which object it is inside calls on and how.
struct GateSlot {
  std::atomic<uintptr_t> word;  // object address | kGateHeld [| kGateReading], or 0
  uint32_t calls;               // calls of this thread on the object in progress
  uint32_t readers;             // of them, those holding it to read (outermost counted)
  uint32_t writers;             // of them, those holding its lock to change it
  uint32_t *in_use;             // how many of its thread's slots name an object
};

inline constexpr uintptr_t kGateHeld = 1;
inline constexpr uintptr_t kGateReading = 2;

// Step 2: announces this thread's call on object (before anything of it is
// read) and returns the slot that counts it; a thread already inside a call
// on object gets the same slot again. reading announces a call that will
// hold the object shared (its slot says "reading" from here on, and
// gate_enter_shared fences it against the writer's word). The caller
// resolves the handle after this. Null when object cannot be a record
// the library made (not aligned to the slot's mark bits: the resolve that
// follows refuses it) or when no slot can be had (out of memory).
GateSlot *gate_protect(const void *object, bool reading);
// Ends what gate_protect began: the slot is given up with the last call.
void gate_release(GateSlot *slot);

// Step 4: takes the object to read (shared) or to change it (exclusive,
// under its recursive lock). Either is refused with stale (the status a
// closed handle gives) once the object is closing. A failing lock is
// returned as it is.
vx_status gate_enter_shared(GateSlot *slot, RecordGate *gate, const vx_secobj &secure,
                            vx_status stale);
vx_status gate_enter_exclusive(GateSlot *slot, RecordGate *gate, const vx_secobj &secure,
                               vx_status stale);
void gate_leave_shared(GateSlot *slot);
// Leaves an exclusive hold; the status of the unlock is the result.
vx_status gate_leave_exclusive(GateSlot *slot, RecordGate *gate, const vx_secobj &secure);

// The exclusive hold of an object that no call ever holds shared (an
// iterator: every call on it moves or fills its position). Its recursive
// lock alone keeps the other calls out, so there are no readers to wait for
// and the writer's word stays 0. Refused with stale once the object is
// closing; gate_close ends it as it ends an exclusive hold.
vx_status gate_enter_sole(GateSlot *slot, RecordGate *gate, const vx_secobj &secure,
                          vx_status stale);
vx_status gate_leave_sole(GateSlot *slot, const vx_secobj &secure);

// Step 5, inside an exclusive or sole hold that is this thread's only call
// on the object: marks it closing, leaves the hold, closes object (size
// bytes) in the live records and returns once no other thread is inside a
// call on it. The
// caller then frees it (step 6); the slot stays counted until the caller's
// gate_release. The status of the unlock is the result. Where the kernel
// refuses the close's barrier for good while calls rely on it, the process
// stops with a message (gate.cpp).
vx_status gate_close(GateSlot *slot, RecordGate *gate, const vx_secobj &secure, const void *object);

// Whether every call fences its announcement itself: where the kernel offers
// no process barrier, and for good once it refused one.
bool gate_calls_fence();

// How a call holds its object: to read it beside other readers, alone to
// change it (and to close it), or alone on an object no call ever holds
// shared (gate_enter_sole).
enum class HoldMode { kShared, kExclusive, kSole };

// A call's way through steps 2, 4 and 5 on one record: announced in one
// mode, held in that mode, left (or closed) once. It keeps its own copy of
// the secure object so that a close can free the record first and still
// close the lock. Statuses are returned, not traced: the frame traces them.
class Hold {
 public:
  Hold() = default;
  ~Hold() {
    release();
    if (slot_ != nullptr) gate_release(slot_);
  }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;

  // How a call announces itself: as it will hold the record (a shared call
  // says "reading" at once, and the fence of its hold serves F1 and F2), or
  // unheld, for a call that may end without holding it (it then reads only
  // what stays as it is while the record is open): that announcement says
  // no "reading" and is fenced as a protect is, and a shared hold taken
  // after it says "reading" and fences then.
  enum class Announce { kAsHeld, kUnheld };
  // Step 2, once; false when no slot can be had for a record the library
  // could have made.
  bool announce(const void *object, HoldMode mode, Announce announce = Announce::kAsHeld) {
    mode_ = mode;
    slot_ = gate_protect(object, mode == HoldMode::kShared && announce == Announce::kAsHeld);
    return slot_ != nullptr;
  }
  // Between steps 3 and 4: a call announced to read that finds it must hold
  // the record alone (a dictionary that still collects its adds, whose first
  // read sorts or replays them) takes it alone instead. The gate takes such
  // an announcement's "reading" back when it enters alone.
  void take_alone_instead() {
    if (!held_ && mode_ == HoldMode::kShared) mode_ = HoldMode::kExclusive;
  }
  // Step 4, in the mode announced (or the one above).
  vx_status take(RecordGate *gate, const vx_secobj &secure, vx_status stale) {
    vx_status status = VX_OK;
    switch (mode_) {
      case HoldMode::kShared:
        status = gate_enter_shared(slot_, gate, secure, stale);
        break;
      case HoldMode::kExclusive:
        status = gate_enter_exclusive(slot_, gate, secure, stale);
        break;
      case HoldMode::kSole:
        status = gate_enter_sole(slot_, gate, secure, stale);
        break;
    }
    if (!failed(status)) {
      secure_ = secure;
      gate_ = gate;
      held_ = true;
    }
    return status;
  }
  // Leaves the hold (nothing when none is held); the status of the unlock.
  vx_status release() {
    if (!held_) return VX_OK;
    held_ = false;
    switch (mode_) {
      case HoldMode::kShared:
        gate_leave_shared(slot_);
        return VX_OK;
      case HoldMode::kSole:
        return gate_leave_sole(slot_, secure_);
      case HoldMode::kExclusive:
        break;
    }
    return gate_leave_exclusive(slot_, gate_, secure_);
  }
  // Step 5 (mark, leave, unregister, barrier, wait) on the record held alone
  // (size bytes); the status of the unlock.
  vx_status close(const void *record, size_t size);

  HoldMode mode() const { return mode_; }
  bool held() const { return held_; }
  // Whether this thread is inside another call on the record as well (a
  // callback of that call re-entering it).
  bool nested() const { return slot_ != nullptr && slot_->calls > 1; }
  vx_secobj &secure() { return secure_; }

 private:
  GateSlot *slot_ = nullptr;
  RecordGate *gate_ = nullptr;
  vx_secobj secure_{};
  HoldMode mode_ = HoldMode::kShared;
  bool held_ = false;
};

// Announces, for a scope, that this thread works with an object it holds no
// call on (a manager registering a dictionary, an iterator opening on one):
// the object's close waits until the scope ends.
class GateProtect {
 public:
  GateProtect() = default;
  ~GateProtect() {
    if (slot_ != nullptr) gate_release(slot_);
  }
  GateProtect(const GateProtect &) = delete;
  GateProtect &operator=(const GateProtect &) = delete;

  // As gate_protect: false when no slot can be had for a record the library
  // could have made. Once per scope.
  bool protect(const void *object) {
    slot_ = gate_protect(object, false);
    return slot_ != nullptr;
  }

 private:
  GateSlot *slot_ = nullptr;
};

// ---- counts changed by calls on other objects (I5) ----------------------------------

// The object's lock as the thread-safety analysis sees it while a count
// changes.
class VX_CAPABILITY("object lock") ObjectLock {
 public:
  explicit ObjectLock(const vx_secobj &secure) : secure_(secure) {}
  // False, with the failing status, when the lock cannot be taken.
  bool enter(vx_status *status) VX_TRY_ACQUIRE(true) {
    *status = srvspi_SecLock(secure_);
    return !failed(*status);
  }
  vx_status leave() VX_RELEASE() { return srvspi_SecUnlock(secure_); }

 private:
  const vx_secobj &secure_;
};

// Adds delta to a count on the object of gate and secure, under its lock,
// unless the object's close has begun (then stale: the close has already
// found its counts 0). *changed tells whether the count moved: it does not
// when the lock cannot be taken either. The status of the unlock is the
// result once it moved. The caller has announced its use of the object
// (GateProtect or a hold), so that the record outlives the call.
template <typename Count>
vx_status count_add(const RecordGate &gate, const vx_secobj &secure, Count *count, int32_t delta,
                    vx_status stale, bool *changed) {
  *changed = false;
  ObjectLock lock(secure);
  vx_status status;
  if (!lock.enter(&status)) return status;
  if (gate.closing.load(std::memory_order_acquire) != 0) {
    lock.leave();
    return stale;
  }
  *count = static_cast<Count>(*count + delta);
  *changed = true;
  return lock.leave();
}

// Lowers a count that is above 0 by one, under the object's lock (a closing
// manager letting its dictionaries go, while other managers may register
// them on other threads). *lowered tells whether it moved; the status of the
// lock or unlock is the result.
template <typename Count>
vx_status count_lower(const vx_secobj &secure, Count *count, bool *lowered) {
  *lowered = false;
  ObjectLock lock(secure);
  vx_status status;
  if (!lock.enter(&status)) return status;
  if (*count > 0) {
    *count = static_cast<Count>(*count - 1);
    *lowered = true;
  }
  return lock.leave();
}

}  // namespace vx

#endif  // VXCOM_CORE_SERVICES_LIFETIME_LIFETIME_H
