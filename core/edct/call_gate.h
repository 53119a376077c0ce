// The gate every call on a dictionary, manager or iterator passes: it lets
// calls that only read run side by side, keeps calls that change the object
// to themselves, and lets a close wait for the calls in flight instead of
// freeing the object under them.
//
// Each thread keeps a few slots, one per object it is inside a call on. A
// slot's word holds the object's address and whether the thread is reading
// it; only its own thread writes it, every other thread may read it. A call
// announces itself in its slot before it reads anything of the object, so
//  - a writer (a call that changes the object, a close) waits until no other
//    thread's slot says "reading" for the object, and readers that arrive
//    meanwhile see the object's writing word and step back until it is done;
//  - a close marks the object as closing, removes it from the live records
//    and then waits until no other thread's slot names it at all, so that
//    nothing is freed while a call still uses it. A call that announces
//    itself later is refused by the live-record check that follows its
//    announcement (see gate_protect), or by the closing word.
// The announcement and the writer's word are each followed by a full fence
// before the other side's word is read, so of two threads that meet at least
// one sees the other. Between a call that does not read and a close, the
// close's barrier stands for both sides' fences (call_gate.cpp). Readers
// share no written cache line: on a read-only dictionary a lookup writes only
// its own thread's slot.
//
// Re-entrancy: a thread inside a call on an object (a Notify callback inside
// an add, say) may call the same object again. Its slot counts the calls;
// nested calls pass the gate at once (a nested writer re-enters the object's
// recursive lock). No call that only reads runs a caller's callback, so a
// thread never asks to write an object it is only reading.
#ifndef VXCOM_CORE_EDCT_CALL_GATE_H
#define VXCOM_CORE_EDCT_CALL_GATE_H

#include <vxcom/vxservices.h>

#include <atomic>
#include <cstdint>

namespace vx {

// The gate's words in an object's record.
struct CallGate {
  std::atomic<uint32_t> writing;  // 1 while a thread holds the object to change it
  std::atomic<uint32_t> closing;  // 1 once a close has begun: later calls are refused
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

// Announces this thread's call on object (before anything of it is read) and
// returns the slot that counts it; a thread already inside a call on object
// gets the same slot again. reading announces a call that will hold the
// object shared, which spares gate_enter_shared a second fence. The caller
// checks that object is live after this. Null when object cannot be a record
// the library made (not aligned to the slot's mark bits: the check that
// follows refuses it) or when no slot can be had (out of memory).
GateSlot *gate_protect(const void *object, bool reading);
// Ends what gate_protect began: the slot is given up with the last call.
void gate_release(GateSlot *slot);

// Takes the object to read (shared) or to change it (exclusive, under its
// recursive lock). Either is refused with stale (the status a closed handle
// gives) once the object is closing. A failing lock is returned as it is.
vx_status gate_enter_shared(GateSlot *slot, CallGate *gate, const vx_secobj &secure,
                            vx_status stale);
vx_status gate_enter_exclusive(GateSlot *slot, CallGate *gate, const vx_secobj &secure,
                               vx_status stale);
void gate_leave_shared(GateSlot *slot);
// Leaves an exclusive hold; the status of the unlock is the result.
vx_status gate_leave_exclusive(GateSlot *slot, CallGate *gate, const vx_secobj &secure);

// The exclusive hold of an object that no call ever holds shared (an
// iterator: every call on it moves or fills its position). Its recursive
// lock alone keeps the other calls out, so there are no readers to wait for
// and the writer's word stays 0. Refused with stale once the object is
// closing; gate_close ends it as it ends an exclusive hold.
vx_status gate_enter_sole(GateSlot *slot, CallGate *gate, const vx_secobj &secure, vx_status stale);
vx_status gate_leave_sole(GateSlot *slot, const vx_secobj &secure);

// Inside an exclusive hold that is this thread's only call on the object:
// marks it closing, leaves the hold (so that calls waiting for it wake up and
// are refused), removes object from the live records and returns once no
// other thread is inside a call on it. The caller then frees it; the slot
// stays counted until the caller's gate_release. The status of the unlock is
// the result. Where the kernel refuses the close's barrier for good while
// calls rely on it, the process stops with a message (call_gate.cpp).
vx_status gate_close(GateSlot *slot, CallGate *gate, const vx_secobj &secure, const void *object);

// Whether every call fences its announcement itself: where the kernel offers
// no process barrier, and for good once it refused one.
bool gate_calls_fence();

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

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_CALL_GATE_H
