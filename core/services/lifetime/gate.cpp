// The call gate's per-thread slots, its holds, its waits and the close's
// barrier (steps 2, 4 and 5 of lifetime.h).
//
// Slots come in blocks of eight, one block per thread (a per-thread block of
// the platform) and more chained to it when a thread is inside calls on more
// than eight objects at once. Blocks are the gate's own, taken from the C
// allocator (not on a caller's behalf, as the live-record registry's tables)
// and never freed: a thread that ends gives its blocks back for the next new
// thread, and a writer or a close can walk every block without a lock while
// threads come and go.
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/platform/platform.h"
#include "core/services/lifetime/lifetime.h"

#if defined(__SANITIZE_THREAD__)
#define VX_GATE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_GATE_TSAN 1
#endif
#endif

namespace vx {
namespace {

#ifdef VX_GATE_TSAN
// The thread sanitizer does not know fences. Under it, the full barrier is
// an update of one shared word instead: of two threads that update it, the
// later one sees all the earlier one did before, which is what the fence
// gives. It costs a contended cache line, so it is only for that build; there
// a call whose fence the close's barrier stands for updates the word all the
// same, and so does the close beside its barrier. That checks a stronger
// protocol than the one that ships; lifetime.h says why the shipped one,
// fences and the barrier, is still right.
std::atomic<uint32_t> g_fence_word{0};
void full_fence() { g_fence_word.fetch_add(1, std::memory_order_seq_cst); }
void barrier_side_fence() { full_fence(); }
#else
void full_fence() { std::atomic_thread_fence(std::memory_order_seq_cst); }
void barrier_side_fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }
#endif

// The handshake between a call's announcement and a close is lopsided: every
// call announces itself, a close is rare. So the close pays for both sides.
// Its barrier makes every running thread of the process pass a full fence
// (a thread that is not running passed one when it was switched out), so the
// call needs none, only the compiler kept from moving its live-record check
// above its announcement: either the announcement was made before that
// fence, and the close sees it, or the check comes after it and sees the
// removal. Where the kernel does not offer the barrier, both sides fence.
//
// The kernel may refuse the barrier after the registration worked (no
// memory for it, a system-call filter the program installed since). The
// close's own fence does not make up for it: the calls that left their fence
// to the barrier did only the compiler's. So a refused barrier
//  - switches every later call to the full fence, for good (g_calls_rely);
//  - is tried again a few times. One that works stands for the fences of the
//    calls in flight, as the first would have. It also ends the time in
//    which a call may still rely on it: a call looks at g_calls_rely after
//    its announcement, so either the announcement came before that
//    barrier's fence in its thread, and every later close sees it, or the
//    look came after it and saw the switch. From then on both sides fence,
//    and closes leave the barrier alone (g_close_barrier);
//  - when none works, stops the process with a message. Waiting for the
//    calls in flight instead would not make the close safe: it learns of a
//    call only through the call's announcement, and an announcement still in
//    its processor's store buffer, the very case the fence is for, looks like
//    no call at all; the close would free the record under it.
std::atomic<bool> g_calls_rely{false};     // calls leave their fence to the barrier
std::atomic<bool> g_close_barrier{false};  // closes pass it: a call may rely on it
constexpr int kBarrierAttempts = 8;

void register_close_barrier() {
  if (plat::process_barrier_register()) {
    g_calls_rely.store(true, std::memory_order_relaxed);
    g_close_barrier.store(true, std::memory_order_relaxed);
  }
}

void call_fence() {
  // The look at the switch stays after the announcement (see above).
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (g_calls_rely.load(std::memory_order_relaxed)) {
    barrier_side_fence();
  } else {
    full_fence();
  }
}

// A barrier refused while calls may rely on it: returns once one worked.
void barrier_refused() {
  g_calls_rely.store(false, std::memory_order_seq_cst);
  for (int attempt = 1; attempt < kBarrierAttempts; ++attempt) {
    plat::thread_yield();
    if (plat::process_barrier()) {
      g_close_barrier.store(false, std::memory_order_release);
      return;
    }
  }
  const int error = errno;
  plat::debug_output(
      "vxcom02W: the kernel refuses the process barrier that the dictionary calls in flight "
      "rely on (");
  plat::debug_output(std::strerror(error));
  plat::debug_output("); a close cannot wait for them safely without it, so the process stops\n");
  std::abort();
}

void close_fence() {
  if (!g_close_barrier.load(std::memory_order_acquire)) {
    full_fence();
    return;
  }
  // Seen before the barrier, the switch is seen by every call after it.
  const bool switched = !g_calls_rely.load(std::memory_order_seq_cst);
  if (!plat::process_barrier()) {
    barrier_refused();
  } else if (switched) {
    g_close_barrier.store(false, std::memory_order_release);
  }
  barrier_side_fence();
}

constexpr uint32_t kSlotsPerBlock = 8;
constexpr uintptr_t kMarks = kGateHeld | kGateReading;

// A thread's first block is its per-thread block; chained blocks hang off it
// for good, so their slots go with it to the block's next owner (all free
// then: a thread ends outside every call).
struct alignas(plat::kCacheLine) SlotBlock : plat::ThreadBlock {
  GateSlot slots[kSlotsPerBlock];
  std::atomic<SlotBlock *> more{nullptr};  // the owner's next block
  uint32_t in_use = 0;  // the owner's slots that name an object (first blocks only)
};

constinit plat::ThreadBlocks<SlotBlock> g_blocks;  // every thread's first block

// A block on its own cache lines, so that no two threads' slots share one.
// Its slots count themselves in use in the thread's first block: first, or
// the new block when it is a first block itself.
void count_in(SlotBlock *block, SlotBlock *first) {
  for (GateSlot &slot : block->slots) slot.in_use = &first->in_use;
}

SlotBlock *chained_block(SlotBlock *first) {
  void *memory = plat::cache_line_block(sizeof(SlotBlock));
  if (memory == nullptr) return nullptr;
  auto *block = new (memory) SlotBlock();
  count_in(block, first);
  return block;
}

// A first block new to the gate. The first of them, made by the first call
// through the gate, registers the process for the barrier.
void first_use(SlotBlock *block) {
  static const bool registered = (register_close_barrier(), true);
  static_cast<void>(registered);
  count_in(block, block);
}

// This thread's first block: one an ended thread gave back, or a new one.
SlotBlock *thread_block() {
  SlotBlock *block = g_blocks.mine();
  if (block != nullptr && block->slots[0].in_use == nullptr) first_use(block);
  return block;
}

uintptr_t object_of(const GateSlot *slot) {
  return slot->word.load(std::memory_order_relaxed) & ~kMarks;
}

// Waits while any other thread's slot holds a word that stops() accepts.
template <typename Stops>
void wait_others(const GateSlot *own, Stops stops) {
  for (SlotBlock *first = g_blocks.first(); first != nullptr;
       first = plat::ThreadBlocks<SlotBlock>::next(first)) {
    for (SlotBlock *b = first; b != nullptr; b = b->more.load(std::memory_order_acquire)) {
      for (const GateSlot &slot : b->slots) {
        if (&slot == own) continue;
        while (stops(slot.word.load(std::memory_order_acquire))) plat::thread_yield();
      }
    }
  }
}

}  // namespace

bool gate_calls_fence() { return !g_calls_rely.load(std::memory_order_relaxed); }

GateSlot *gate_protect(const void *object, bool reading) {
  const auto address = reinterpret_cast<uintptr_t>(object);
  if (address == 0 || (address & kMarks) != 0) return nullptr;
  SlotBlock *first = thread_block();
  if (first == nullptr) return nullptr;
  // The walk ends once every slot in use has been looked at and a vacant
  // one found: usually after a slot or two.
  GateSlot *vacant = nullptr;
  SlotBlock *last = first;
  uint32_t unseen = first->in_use;
  for (SlotBlock *b = first; b != nullptr && (unseen != 0 || vacant == nullptr);
       b = b->more.load(std::memory_order_relaxed)) {
    last = b;
    for (GateSlot &slot : b->slots) {
      const uintptr_t word = slot.word.load(std::memory_order_relaxed);
      if (word == 0) {
        if (vacant == nullptr) vacant = &slot;
      } else if ((word & ~kMarks) == address) {
        ++slot.calls;  // a call nested in this thread's call on the object
        return &slot;
      } else {
        --unseen;
      }
      if (unseen == 0 && vacant != nullptr) break;
    }
  }
  if (vacant == nullptr) {
    SlotBlock *more = chained_block(first);
    if (more == nullptr) return nullptr;
    last->more.store(more, std::memory_order_release);
    vacant = &more->slots[0];
  }
  ++first->in_use;
  vacant->calls = 1;
  vacant->readers = 0;
  vacant->writers = 0;
  vacant->word.store(address | kGateHeld | (reading ? kGateReading : 0), std::memory_order_relaxed);
  // The announcement is seen by a close that has not yet finished waiting,
  // or the live-record check that follows sees the close's removal. A call
  // that will read the object fences its "reading" against the writer's
  // word when it takes the hold (gate_enter_shared), once it knows which of
  // the two ways the object's writers take.
  call_fence();
  return vacant;
}

void gate_release(GateSlot *slot) {
  if (--slot->calls == 0) {
    slot->word.store(0, std::memory_order_release);
    --*slot->in_use;
  }
}

namespace {

// F2's reader side, between a "reading" and the look at the writer's word:
// a full fence, or, on an object whose writers pass the process barrier
// (RecordGate::rare_writers), what a call's announcement does for F1.
void reading_fence(const RecordGate *gate) {
  if (gate->rare_writers != 0) {
    call_fence();
  } else {
    full_fence();
  }
}

// F2's writer side, between writing := 1 and the wait for the readers.
void writing_fence(const RecordGate *gate) {
  if (gate->rare_writers != 0) {
    close_fence();
  } else {
    full_fence();
  }
}

}  // namespace

vx_status gate_enter_shared(GateSlot *slot, RecordGate *gate, const vx_secobj &secure,
                            vx_status stale) {
  if (slot->readers + slot->writers != 0) {  // nested: the outer call holds the object
    ++slot->readers;
    return VX_OK;
  }
  const uintptr_t object = object_of(slot);
  // The announcement may have said "reading" already.
  if ((slot->word.load(std::memory_order_relaxed) & kGateReading) == 0) {
    slot->word.store(object | kGateHeld | kGateReading, std::memory_order_relaxed);
  }
  reading_fence(gate);
  for (;;) {
    if (gate->closing.load(std::memory_order_acquire) != 0) {
      slot->word.store(object | kGateHeld, std::memory_order_release);
      return stale;
    }
    if (gate->writing.load(std::memory_order_acquire) == 0) break;
    // A writer has the object or is waiting for the readers to leave: step
    // back, still protecting it, and wait on its lock until the writer is done.
    slot->word.store(object | kGateHeld, std::memory_order_release);
    vx_status status = srvspi_SecLock(secure);
    if (failed(status)) return status;
    srvspi_SecUnlock(secure);
    slot->word.store(object | kGateHeld | kGateReading, std::memory_order_relaxed);
    reading_fence(gate);
  }
  ++slot->readers;
  return VX_OK;
}

void gate_leave_shared(GateSlot *slot) {
  if (--slot->readers == 0 && slot->writers == 0) {
    slot->word.store(object_of(slot) | kGateHeld, std::memory_order_release);
  }
}

vx_status gate_enter_exclusive(GateSlot *slot, RecordGate *gate, const vx_secobj &secure,
                               vx_status stale) {
  // I6: holding the object alone while this thread holds it shared would
  // wait for a writer that waits for this thread's "reading".
  assert(slot->writers != 0 || slot->readers == 0);
  // An announcement that said "reading" is taken back first: a writer on
  // another thread would wait for it while this thread waits for its lock.
  if (slot->readers == 0 && slot->writers == 0) {
    slot->word.store(object_of(slot) | kGateHeld, std::memory_order_release);
  }
  vx_status status = srvspi_SecLock(secure);
  if (failed(status)) return status;
  if (slot->writers != 0) {  // nested: the lock is re-entered
    ++slot->writers;
    return VX_OK;
  }
  if (gate->closing.load(std::memory_order_acquire) != 0) {
    srvspi_SecUnlock(secure);
    return stale;
  }
  gate->writing.store(1, std::memory_order_relaxed);
  writing_fence(gate);
  const uintptr_t reading = object_of(slot) | kGateHeld | kGateReading;
  wait_others(slot, [reading](uintptr_t word) { return word == reading; });
  ++slot->writers;
  return VX_OK;
}

vx_status gate_leave_exclusive(GateSlot *slot, RecordGate *gate, const vx_secobj &secure) {
  if (--slot->writers == 0) gate->writing.store(0, std::memory_order_release);
  return srvspi_SecUnlock(secure);
}

vx_status gate_enter_sole(GateSlot *slot, RecordGate *gate, const vx_secobj &secure,
                          vx_status stale) {
  vx_status status = srvspi_SecLock(secure);
  if (failed(status)) return status;
  if (slot->writers == 0 && gate->closing.load(std::memory_order_acquire) != 0) {
    srvspi_SecUnlock(secure);
    return stale;
  }
  ++slot->writers;
  return VX_OK;
}

vx_status gate_leave_sole(GateSlot *slot, const vx_secobj &secure) {
  --slot->writers;
  return srvspi_SecUnlock(secure);
}

vx_status gate_close(GateSlot *slot, RecordGate *gate, const vx_secobj &secure, const void *object,
                     size_t size) {
  gate->closing.store(1, std::memory_order_release);
  vx_status status = gate_leave_exclusive(slot, gate, secure);
  live_record_close(object, size);
  // Every call announced before this fence is waited for; every later one
  // finds the object gone from the live records.
  close_fence();
  const uintptr_t address = object_of(slot);
  wait_others(slot, [address](uintptr_t word) { return (word & ~kMarks) == address; });
  return status;
}

vx_status Hold::close(const void *record, size_t size) {
  held_ = false;
  return gate_close(slot_, gate_, secure_, record, size);
}

}  // namespace vx
