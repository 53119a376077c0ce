// Pieces of the platform layer shared between its files and reached by its
// tests; nothing above the platform layer includes this.
#ifndef VXCOM_CORE_PLATFORM_PLATFORM_INTERNAL_H
#define VXCOM_CORE_PLATFORM_PLATFORM_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vx::plat {

// True when every byte of [address, address + size) lies in mappings of this
// process whose protection includes permission ('r' or 'w'), as the kernel
// lists them in /proc/self/maps. size 0 asks about nothing and is true.
bool mappings_allow(const void *address, size_t size, char permission);

// Decodes one strict UTF-8 sequence from at most available bytes. Returns
// its length in bytes and stores the code point, or returns 0 when the bytes
// there are not a whole, shortest-form sequence of a scalar value.
int utf8_decode(const unsigned char *bytes, size_t available, uint32_t *code_point);

// The counter behind the layer's test hooks (file_fault_*, barrier_fault_*):
// armed, it fails the n-th call it counts (n >= 1), once or, with
// persistent, every one from then on. Disarmed, a look costs one relaxed load.
class FaultHook {
 public:
  void arm(uint64_t n, bool persistent) {
    disarm();
    target_.store(n);
    persistent_.store(persistent);
    triggered_.store(false);
    armed_.store(true);
  }
  void disarm() {
    armed_.store(false);
    calls_.store(0);
  }
  bool armed() const { return armed_.load(std::memory_order_relaxed); }
  // Counts one call of an armed hook; true when that call is to fail.
  bool fails() {
    const uint64_t call = calls_.fetch_add(1) + 1;
    const uint64_t target = target_.load();
    if (call != target && !(persistent_.load() && call > target)) return false;
    triggered_.store(true);
    return true;
  }
  // True once an armed failure has happened since the last arming.
  bool triggered() const { return triggered_.load(); }

 private:
  std::atomic<bool> armed_{false};
  std::atomic<uint64_t> target_{0};
  std::atomic<uint64_t> calls_{0};
  std::atomic<bool> persistent_{false};
  std::atomic<bool> triggered_{false};
};

}  // namespace vx::plat

#endif  // VXCOM_CORE_PLATFORM_PLATFORM_INTERNAL_H
