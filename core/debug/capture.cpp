// Capture and replay of named arrays: the descriptor tables filled by
// dbg_Init, dbg_Output / dbg_OutputArg writing the capture files, dbg_Input
// reading the replay files, and the finishing done by dbg_Terminate.
#include <vxcom/vxdebug.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/debug/debug_internal.h"
#include "core/platform/file.h"
#include "core/platform/platform.h"

namespace vx::dbg {

namespace {

// A file path in the code page: up to three bytes per UTF-16 unit.
constexpr size_t kPathBytes = kFileNameUnits * 3;

struct Slot {
  vx_dbg_var var;
  FILE *file;  // null: the file could not be opened; the slot takes no part
  char path[kPathBytes];
};

struct Table {
  Slot *slots;
  uint16_t capacity;
  uint16_t count;
  const vx_wchar *suffix;
  const char *mode;
};

Slot g_capture_slots[kCaptureSlots];
Slot g_replay_slots[kReplaySlots];
// Capture files are written and replay files read as text; on this system
// text mode is the only mode, so "w" and "r" do what "wt" and "rt" say.
Table g_capture = {g_capture_slots, kCaptureSlots, 0, u"out", "w"};
Table g_replay = {g_replay_slots, kReplaySlots, 0, u"in", "r"};

// Capture lines of several threads stay whole, and replay reads of one file
// are not mixed.
std::mutex g_file_lock;

// A null name never equals anything (and its file name cannot be built).
bool same(const vx_wchar *a, const vx_wchar *b) {
  return a != nullptr && b != nullptr && plat::wstr_cmp(a, b) == 0;
}

// <directory><submodule>_<function>_<variable>.<suffix>; false when a name is
// missing or the whole does not fit 150 units with its terminator (such a
// file counts as one that cannot be opened).
bool build_path(const vx_wchar *directory, const vx_dbg_var &var, const vx_wchar *suffix,
                char *path) {
  path[0] = 0;
  if (var.submodule == nullptr || var.function == nullptr || var.variable == nullptr) {
    return false;
  }
  const vx_wchar *parts[] = {directory, var.submodule, u"_", var.function,
                             u"_",      var.variable,  u".", suffix};
  vx_wchar name[kFileNameUnits];
  size_t length = 0;
  for (const vx_wchar *part : parts) {
    size_t n = plat::wstr_len(part);
    if (length + n >= kFileNameUnits) return false;
    std::memcpy(name + length, part, n * sizeof(vx_wchar));
    length += n;
  }
  name[length] = 0;
  // The directory came from the environment as file-name bytes; the path
  // goes back to the very same bytes.
  return plat::wide_to_path(name, -1, path, static_cast<int>(kPathBytes)) > 0;
}

uint32_t register_into(Table &table, const vx_wchar *directory, const vx_dbg_var *vars,
                       uint32_t count) {
  // Without its directory variable nothing is registered, and that is fine.
  if (directory == nullptr || vars == nullptr) return 0;
  uint32_t free_places = table.capacity - table.count;
  uint32_t taken = count < free_places ? count : free_places;  // the rest is ignored
  uint16_t first = table.count;
  for (uint32_t i = 0; i < taken; ++i) {
    Slot &slot = table.slots[first + i];
    slot.var = vars[i];
    slot.file = nullptr;
    slot.path[0] = 0;
  }
  table.count = static_cast<uint16_t>(first + taken);
  for (uint32_t i = 0; i < taken; ++i) {
    Slot &slot = table.slots[first + i];
    if (build_path(directory, slot.var, table.suffix, slot.path)) {
      slot.file = std::fopen(slot.path, table.mode);
    }
    if (slot.file == nullptr) return 2;  // those opened before stay usable
  }
  return 0;
}

void write_text(FILE *file, const vx_wchar *text, int length) {
  char bytes[kRecordUnits * 3 + 1];
  int size = plat::wide_to_acp(text, length, bytes, static_cast<int>(sizeof bytes));
  if (size > 0) {
    std::fwrite(bytes, 1, static_cast<size_t>(length < 0 ? size - 1 : size), file);
    return;
  }
  // Not convertible as a whole (an unpaired surrogate): character by
  // character, a surrogate pair kept together, with "?" for what has no form
  // in the code page.
  int n = length < 0 ? static_cast<int>(plat::wstr_len(text)) : length;
  for (int i = 0; i < n;) {
    int units = i + 1 < n && is_high_surrogate(text[i]) && is_low_surrogate(text[i + 1]) ? 2 : 1;
    char one[4];
    int s = plat::wide_to_acp(text + i, units, one, 4);
    if (s > 0) {
      std::fwrite(one, 1, static_cast<size_t>(s), file);
    } else {
      std::fputc('?', file);
    }
    i += units;
  }
}

// The 16-bit characters of type 19 as one line, in the code page.
void write_chars(FILE *file, const vx_wchar *chars, uint16_t count) {
  constexpr int kChunk = 512;
  for (int done = 0; done < count;) {
    int n = count - done < kChunk ? count - done : kChunk;
    // Keep a surrogate pair inside one chunk.
    if (n == kChunk && is_high_surrogate(chars[done + n - 1])) --n;
    write_text(file, chars + done, n);
    done += n;
  }
  std::fputc('\n', file);
}

// Each element in the width of its type: a signed element is shown by its
// bits ("ff" for -1 in 8 bits), so every value has the digit count replay
// expects.
void write_values(FILE *file, const void *data, uint16_t count, uint32_t type) {
  for (uint16_t i = 0; i < count; ++i) {
    switch (type) {
      case VX_DBG_TYPE_INT8:
      case VX_DBG_TYPE_UINT8:
        std::fprintf(file, "%02x\n", static_cast<const uint8_t *>(data)[i]);
        break;
      case VX_DBG_TYPE_INT16:
      case VX_DBG_TYPE_UINT16:
        std::fprintf(file, "%04x\n", static_cast<const uint16_t *>(data)[i]);
        break;
      case VX_DBG_TYPE_INT32:
      case VX_DBG_TYPE_UINT32:
      case VX_DBG_TYPE_WORD:
        std::fprintf(file, "%08x\n", static_cast<const uint32_t *>(data)[i]);
        break;
      case VX_DBG_TYPE_BOOL:
        std::fprintf(file, "%c\n", static_cast<const uint32_t *>(data)[i] != 0 ? '1' : '0');
        break;
      default:
        break;
    }
  }
}

void write_capture(FILE *file, const void *data, uint16_t count, uint32_t type) {
  switch (type) {
    case VX_DBG_TYPE_INT8:
    case VX_DBG_TYPE_UINT8:
    case VX_DBG_TYPE_INT16:
    case VX_DBG_TYPE_UINT16:
    case VX_DBG_TYPE_INT32:
    case VX_DBG_TYPE_UINT32:
    case VX_DBG_TYPE_WORD:
    case VX_DBG_TYPE_BOOL:
      // A null array is written as nothing rather than read through.
      if (data != nullptr) write_values(file, data, count, type);
      break;
    case VX_DBG_TYPE_CHARS:
      if (data != nullptr) write_chars(file, static_cast<const vx_wchar *>(data), count);
      break;
    default:
      std::fputs("Logging of this Data Type not supported\n", file);
      break;
  }
}

bool capture_on() { return is_initialised() && g_state.capture_dir != nullptr; }
bool replay_on() { return is_initialised() && g_state.replay_dir != nullptr; }

bool capture_matches(const Slot &slot, const vx_wchar *module, const vx_wchar *submodule,
                     const vx_wchar *function, const vx_wchar *variable) {
  return slot.file != nullptr && same(slot.var.module, module) &&
         same(slot.var.submodule, submodule) && same(slot.var.function, function) &&
         same(slot.var.variable, variable);
}

}  // namespace

bool read_replay_element(FILE *file, unsigned width, bool is_signed, uint32_t *value) {
  const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
  // The element starts from 0, not from what the caller's array held: a
  // hand-written file with fewer digits than capture writes ("5" for a byte)
  // then reads as the number it shows instead of a mix with the old bits.
  uint32_t element = 0;
  bool negative = false;
  bool minus_seen = false;
  int c;
  int digit = -1;
  // Skip to the first digit. The file's end (or a byte 0xFF, which reads the
  // same) before it is a short file.
  while (true) {
    c = std::fgetc(file);
    if (c == EOF || c == 0xFF) return false;
    digit = plat::hex_digit(static_cast<uint32_t>(c));
    if (digit >= 0) break;
    // For the signed types a "-" right before the first digit negates the
    // element (two's complement in its width); anywhere else, and for the
    // unsigned types, it is skipped like any other character.
    minus_seen = is_signed && c == '-';
  }
  negative = minus_seen;
  while (true) {
    element = ((element << 4) | static_cast<uint32_t>(digit)) & mask;
    c = std::fgetc(file);
    // A last element without a line feed ends with the file and still counts.
    if (c == EOF || c == 0xFF) break;
    digit = plat::hex_digit(static_cast<uint32_t>(c));
    if (digit < 0) break;  // the ending character is consumed
  }
  if (negative) element = (0u - element) & mask;
  *value = element;
  return true;
}

uint32_t capture_register(const vx_dbg_var *vars, uint32_t count) {
  return register_into(g_capture, g_state.capture_dir, vars, count);
}

uint32_t replay_register(const vx_dbg_var *vars, uint32_t count) {
  return register_into(g_replay, g_state.replay_dir, vars, count);
}

uint16_t capture_count() { return g_capture.count; }
uint16_t replay_count() { return g_replay.count; }

void capture_replay_finish() {
  std::lock_guard<std::mutex> lock(g_file_lock);
  for (uint16_t i = 0; i < g_capture.count; ++i) {
    Slot &slot = g_capture.slots[i];
    if (slot.file == nullptr) continue;
    std::fflush(slot.file);
    if (std::ftell(slot.file) <= 0) {
      std::fclose(slot.file);
      std::remove(slot.path);  // a file that received nothing is not kept
    } else {
      static const char kRule[] =
          "-------------------------------------------------------------------------\n";
      static_assert(sizeof kRule == 73 + 2);
      std::fputs(kRule, slot.file);
      std::fputs("DBGSPI : LOGGING ENDED NORMALLY\n", slot.file);
      std::fputs(kRule, slot.file);
      std::fclose(slot.file);
    }
    slot.file = nullptr;
  }
  for (uint16_t i = 0; i < g_replay.count; ++i) {
    Slot &slot = g_replay.slots[i];
    if (slot.file != nullptr) std::fclose(slot.file);
    slot.file = nullptr;
  }
  g_capture.count = 0;
  g_replay.count = 0;
}

}  // namespace vx::dbg

using vx::dbg::g_capture;
using vx::dbg::g_replay;

extern "C" VX_API void dbg_Output(const vx_wchar *module, const vx_wchar *submodule, uintptr_t,
                                  const vx_wchar *function, const vx_wchar *variable,
                                  const void *data, uint16_t count, uint32_t type) {
  if (!vx::dbg::capture_on()) return;
  std::lock_guard<std::mutex> lock(vx::dbg::g_file_lock);
  for (uint16_t i = 0; i < g_capture.count; ++i) {
    const vx::dbg::Slot &slot = g_capture.slots[i];
    if (!vx::dbg::capture_matches(slot, module, submodule, function, variable)) continue;
    vx::dbg::write_capture(slot.file, data, count, type);
    std::fflush(slot.file);
  }
}

extern "C" VX_API void dbg_OutputArg(const vx_wchar *module, const vx_wchar *submodule,
                                     uintptr_t instance, const vx_wchar *function,
                                     const vx_wchar *variable, const vx_wchar *format, ...) {
  if (!vx::dbg::capture_on()) return;
  std::lock_guard<std::mutex> lock(vx::dbg::g_file_lock);
  bool any = false;
  for (uint16_t i = 0; i < g_capture.count && !any; ++i) {
    any = vx::dbg::capture_matches(g_capture.slots[i], module, submodule, function, variable);
  }
  if (!any) return;
  // The expanded format is cut at its 1024 units and the whole line at its
  // 2048; the closing line feed is always kept, so an over-long line is
  // shortened but never runs into the next one.
  vx_wchar message_buffer[vx::dbg::kMessageUnits];
  vx::dbg::LineBuilder message(message_buffer, vx::dbg::kMessageUnits);
  va_list args;
  va_start(args, format);
  if (format != nullptr && !message.vformat(format, args)) message.text(format);
  va_end(args);
  vx_wchar line_buffer[vx::dbg::kRecordUnits];
  vx::dbg::LineBuilder line(line_buffer, vx::dbg::kRecordUnits);
  line.format(u"%10s i:%10zx f:%s ", submodule != nullptr ? submodule : u"",
              static_cast<size_t>(instance), function != nullptr ? function : u"");
  line.text(message.data());
  // Unlike a trace record, a capture line always gets its own line feed: a
  // format that ends with one leaves an empty line after it.
  line.add_line_feed();
  for (uint16_t i = 0; i < g_capture.count; ++i) {
    const vx::dbg::Slot &slot = g_capture.slots[i];
    if (!vx::dbg::capture_matches(slot, module, submodule, function, variable)) continue;
    // Written unchanged, never used as a format.
    vx::dbg::write_text(slot.file, line.data(), -1);
    std::fflush(slot.file);
  }
}

extern "C" VX_API void dbg_Input(const vx_wchar *module, const vx_wchar *, uintptr_t,
                                 const vx_wchar *function, const vx_wchar *variable, void *data,
                                 uint16_t count, uint32_t type) {
  if (!vx::dbg::replay_on() || data == nullptr) return;
  unsigned width;
  switch (type) {
    case VX_DBG_TYPE_INT8:
    case VX_DBG_TYPE_UINT8:
      width = 8;
      break;
    case VX_DBG_TYPE_INT16:
    case VX_DBG_TYPE_UINT16:
      width = 16;
      break;
    case VX_DBG_TYPE_INT32:
    case VX_DBG_TYPE_UINT32:
      width = 32;
      break;
    default:
      return;  // the other types are captured only
  }
  const bool is_signed =
      type == VX_DBG_TYPE_INT8 || type == VX_DBG_TYPE_INT16 || type == VX_DBG_TYPE_INT32;
  std::lock_guard<std::mutex> lock(vx::dbg::g_file_lock);
  for (uint16_t i = 0; i < g_replay.count; ++i) {
    const vx::dbg::Slot &slot = g_replay.slots[i];
    // The submodule and the instance are not compared.
    if (slot.file == nullptr || !vx::dbg::same(slot.var.module, module) ||
        !vx::dbg::same(slot.var.function, function) ||
        !vx::dbg::same(slot.var.variable, variable)) {
      continue;
    }
    for (uint16_t k = 0; k < count; ++k) {
      uint32_t value = 0;
      if (!vx::dbg::read_replay_element(slot.file, width, is_signed, &value)) {
        // A file that ends too early leaves the element it was reading and
        // all later ones of this call as they were, and the call goes on
        // with the next matching file.
        std::fputs("End of file reached : input file not long enough\n", stdout);
        std::fflush(stdout);
        break;
      }
      if (width == 8) {
        static_cast<uint8_t *>(data)[k] = static_cast<uint8_t>(value);
      } else if (width == 16) {
        static_cast<uint16_t *>(data)[k] = static_cast<uint16_t>(value);
      } else {
        static_cast<uint32_t *>(data)[k] = value;
      }
    }
  }
}
