// The small layer that stands in for the operating-system services the
// library was first written against: module loading, directory listing, path
// joining, a recursive lock, a plain mutex, per-thread blocks, pointer
// probes, the default code page (UTF-8), ticks, debugger output and a UTF-16
// printf-style formatter. Reading and replacing files, and file names, are
// the file seam's (file.h). Nothing above this layer calls the operating
// system for these jobs, nor asks for threads, thread keys, yields or
// aligned memory.
#ifndef VXCOM_CORE_PLATFORM_PLATFORM_H
#define VXCOM_CORE_PLATFORM_PLATFORM_H

#include <pthread.h>
#include <vxcom/vxtypes.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/platform/thread_annotations.h"

namespace vx::plat {

// ---- module loading ------------------------------------------------------

// Loads a shared object (RTLD_NOW | RTLD_LOCAL). On failure returns null and
// copies the loader's text (always terminated) into error_text when given.
void *module_load(const char *path, char *error_text, size_t error_capacity);
void *module_symbol(void *module, const char *name);
void module_unload(void *module);

// ---- directories and paths -----------------------------------------------

// Called once per entry; return false to stop the listing early.
using ListFn = bool (*)(const char *name, bool is_directory, void *context);

// Lists the entries of a directory whose names match pattern, sorted by byte
// order of the names, skipping "." and "..". pattern null or "*" matches all;
// "*.ext" matches the extension without regard to case. Returns false when
// the directory cannot be read (fn is then never called).
bool list_directory(const char *directory, const char *pattern, ListFn fn, void *context);

// One pass over a listing: the entries whose names match pattern, given to fn.
struct ListPass {
  const char *pattern;
  ListFn fn;
};
// Reads a directory once and hands its entries out pass by pass, each pass
// as list_directory would with its pattern and fn, from the one reading;
// fn returning false ends its own pass. False when the directory cannot be
// read (no fn is then called).
bool list_directory_passes(const char *directory, const ListPass *passes, size_t pass_count,
                           void *context);

// What tells two paths of one directory apart from two directories: the
// device and the file number, after following symbolic links. False when the
// path cannot be examined.
struct FileIdentity {
  uint64_t device;
  uint64_t number;
};
bool file_identity(const char *path, FileIdentity *out);

// Joins directory and name with "/", adding no separator when the directory
// already ends in "/" (a "\" is part of a name here, not a separator).
// Returns false (out holds "") when the result with its terminator does not
// fit into capacity.
bool path_join(char *out, size_t capacity, const char *directory, const char *name);

// ---- recursive lock --------------------------------------------------------

// A re-entrant lock that lives inside a caller's block (no allocation). It
// knows its holder and depth, so that leaving a lock the caller does not hold
// and closing a held one are refused rather than left to the mutex.
struct RecursiveLock {
  pthread_mutex_t mutex;
  std::atomic<uintptr_t> owner;  // the holding thread, 0 when free
  uint32_t depth;                // entries of the holder; only it touches this
};
bool lock_init(RecursiveLock *lock);
// Destroys the lock whatever its state (the caller knows nobody holds it).
void lock_destroy(RecursiveLock *lock);
// Destroys the lock unless a thread holds it -- another one or the caller
// itself; then returns EBUSY and the lock stays usable. 0 once destroyed.
int lock_close(RecursiveLock *lock);
void lock_enter(RecursiveLock *lock);
// Leaves one level; EPERM (and nothing changes) when the calling thread does
// not hold the lock, also when nobody does. 0 on success.
int lock_leave(RecursiveLock *lock);

// ---- plain mutex -------------------------------------------------------------

// A mutex for the library's own short critical sections (the live-record
// registry), known to the thread-safety analysis as a capability, so that
// what it guards can say so (VX_GUARDED_BY). Constant-initialised: usable
// before and during static construction.
class VX_CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;
  void lock() VX_ACQUIRE() { pthread_mutex_lock(&mutex_); }
  void unlock() VX_RELEASE() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// Holds a Mutex for a scope.
class VX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex *mutex) VX_ACQUIRE(mutex) : mutex_(mutex) { mutex_->lock(); }
  ~MutexLock() VX_RELEASE() { mutex_->unlock(); }
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

 private:
  Mutex *mutex_;
};

// Lets another thread run (a spin that waits for other threads).
void thread_yield();

// ---- per-thread blocks ---------------------------------------------------------
//
// State that a thread keeps for itself and other threads read: the heap's
// block counts, the call gate's slots. A thread takes a block of a list on
// its first call, one that an ended thread gave back or a new one, and gives
// it back when it ends. Blocks sit on cache lines of their own (no two
// threads' blocks share one) and are never freed, so that any thread may walk
// every block of a list without a lock while threads come and go. What a
// block holds stays with it when it changes hands: the heap's counts go on
// adding up, and the gate's slots are all free again when their thread ends
// outside every call. The hand-over orders the old owner's last writes
// before the new owner's first (release and acquire on taken).

inline constexpr size_t kCacheLine = 64;

// Cache-line-aligned memory of at least size bytes from the C allocator, or
// null; for blocks that live as long as the process (never freed).
void *cache_line_block(size_t size);

// The head of every per-thread block.
struct ThreadBlock {
  std::atomic<ThreadBlock *> next{nullptr};  // the list's next block, newest first
  std::atomic<uint32_t> taken{0};            // 1 while a thread owns it
  ThreadBlock *owned_next = nullptr;         // the owner's block of another list
  ThreadBlock **owner = nullptr;             // the owner's pointer to it, cleared at its end
};

struct ThreadBlockList {
  std::atomic<ThreadBlock *> head{nullptr};  // every block of the list ever made
  ThreadBlock *(*make)();                    // a new block, or null
};

// Takes a block of list for the calling thread (a free one, else a new one),
// stores it in *mine and gives it back when the thread ends (*mine is then
// cleared, so that a call from a later thread-exit handler takes one anew).
// Null when no block can be had (out of memory).
ThreadBlock *thread_block_take(ThreadBlockList *list, ThreadBlock **mine);

// The blocks of one kind Block (derived from ThreadBlock, aligned to
// kCacheLine, value-initialised when new). One list per kind.
template <typename Block>
class ThreadBlocks {
 public:
  constexpr ThreadBlocks() = default;
  ThreadBlocks(const ThreadBlocks &) = delete;
  ThreadBlocks &operator=(const ThreadBlocks &) = delete;

  // The calling thread's block; null when none can be had.
  Block *mine() {
    ThreadBlock *block = t_mine;
    if (block == nullptr) block = thread_block_take(&list_, &t_mine);
    return static_cast<Block *>(block);
  }
  // Every block there is, taken or not: first(), then next() until null.
  Block *first() const { return static_cast<Block *>(list_.head.load(std::memory_order_acquire)); }
  static Block *next(const Block *block) {
    return static_cast<Block *>(block->next.load(std::memory_order_acquire));
  }

 private:
  static_assert(alignof(Block) >= kCacheLine, "a per-thread block sits on its own cache lines");
  static ThreadBlock *make() {
    void *memory = cache_line_block(sizeof(Block));
    return memory != nullptr ? new (memory) Block() : nullptr;
  }
  ThreadBlockList list_{{nullptr}, &make};
  static inline thread_local ThreadBlock *t_mine = nullptr;
};

// ---- pointer probes --------------------------------------------------------

// Answer without faulting whether the whole range can be read / written, and
// whether a wide string is readable up to its terminator or max_length units.
// Each costs a system call: keep them off hot paths.
bool probe_readable(const void *address, size_t size);
bool probe_writable(void *address, size_t size);
bool probe_wide_string(const vx_wchar *string, size_t max_length);
// Test hook: the probes made so far (each call above counts once).
uint64_t probe_calls();

// ---- default code page (UTF-8) ---------------------------------------------

// Both conversions follow the same rules: source_length -1 converts through
// the terminator (which is then written and counted); capacity 0 only
// measures. The result is the number of units written (or needed), or 0 on
// failure: invalid input (unpaired surrogate, malformed UTF-8) or a
// destination that is too small.
int wide_to_acp(const vx_wchar *source, int source_length, char *destination, int capacity);
int acp_to_wide(const char *source, int source_length, vx_wchar *destination, int capacity);
// Terminated 8-bit text to UTF-16 with the terminator, where every byte that
// does not start a whole sequence becomes U+FFFD instead of failing the
// conversion. Same result and capacity rules as above; 0 only for a null
// source or a destination that is too small.
int acp_to_wide_lossy(const char *source, vx_wchar *destination, int capacity);

// ---- time and debugger output ----------------------------------------------

// Milliseconds from a fixed point (monotonic clock), wrapping at 2^32.
uint32_t tick_count();

// ---- process-wide memory barrier ---------------------------------------------

// Registers the process for process_barrier(); false when the kernel does
// not offer it (callers then fence on both sides of their handshake).
bool process_barrier_register();
// Makes every running thread of the process pass a full memory barrier
// before it returns (a thread not running passed one when it was switched
// out). False, with errno set, when it could not. The kernel may refuse it
// even after the registration worked (no memory for it, a system-call
// filter installed since); nothing is ordered then, and the caller's own
// fence does not make up for it, since the other threads have not fenced: a
// caller whose other side leaves its fence to this barrier needs another way
// to complete the handshake.
bool process_barrier();

// Test hook: the n-th process_barrier() from now (n >= 1) fails with ENOMEM
// without asking the kernel, once or, with persistent, every call from then
// on. barrier_fault_reset() disarms it; barrier_fault_triggered() says
// whether it fired since the last arming.
void barrier_fault_set(uint64_t n, bool persistent);
void barrier_fault_reset();
bool barrier_fault_triggered();

// Writes text unchanged to standard error.
void debug_output(const char *text);

// ---- characters --------------------------------------------------------------

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other
// character. c may be a byte, a UTF-16 unit or what fgetc returns.
inline int hex_digit(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// ---- wide text ---------------------------------------------------------------

size_t wstr_len(const vx_wchar *s);
// Code-unit order, as wcscmp on 16-bit units.
int wstr_cmp(const vx_wchar *a, const vx_wchar *b);
int wstr_ncmp(const vx_wchar *a, const vx_wchar *b, size_t n);
// Finds needle in haystack (code-unit substring search); null when absent.
const vx_wchar *wstr_str(const vx_wchar *haystack, const vx_wchar *needle);
// Copies at most capacity - 1 units and always terminates (capacity > 0).
void wstr_copy(vx_wchar *destination, size_t capacity, const vx_wchar *source);

// UTF-16 printf-style formatting: flags (- + space # 0), width and precision
// (also *), modifiers h l ll z, conversions d i u x X o c s p % and the
// floating-point f F e E g G a A (plain or with l). %s and %ls
// take UTF-16 text, %hs and %S 8-bit text, %c / %lc a UTF-16 unit, %hc an
// 8-bit char. Behaves like vsnprintf: writes at most capacity - 1 units and a
// terminator (capacity > 0), and returns the length the whole result needs,
// or -1 for a format it cannot read.
int wide_vformat(vx_wchar *buffer, size_t capacity, const vx_wchar *format, va_list args);
int wide_format(vx_wchar *buffer, size_t capacity, const vx_wchar *format, ...);

}  // namespace vx::plat

#endif  // VXCOM_CORE_PLATFORM_PLATFORM_H
