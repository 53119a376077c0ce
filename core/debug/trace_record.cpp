// Trace records: free text, entry and exit, timing and assertion. Each record
// is built as one UTF-16 line, converted to the code page and written whole
// under one process-wide lock, so the lines of two threads never interleave
// and each tick marker stays with the record that wrote it.
#include <vxcom/vxdebug.h>

#include <cstdlib>
#include <mutex>

#include "core/debug/debug_internal.h"
#include "core/platform/platform.h"

namespace vx::dbg {

namespace {

std::mutex g_write_lock;

const vx_wchar *shown(const vx_wchar *text) { return text != nullptr ? text : u""; }

// The tick count as a signed number, as the markers and timing records show it.
long signed_ticks() { return static_cast<int32_t>(plat::tick_count()); }

bool level_passes(uint32_t level) {
  return is_initialised() && g_state.enabled.load(std::memory_order_relaxed) != 0 &&
         (level & g_state.level_mask.load(std::memory_order_relaxed)) != 0;
}

// The marker "@<ticks> --> " that follows each record in the log (so each
// line after the first begins with the tick at which the one before it was
// written).
void write_marker() {
  if (g_state.log != nullptr) {
    std::fprintf(g_state.log, "@%ld --> ", signed_ticks());
    std::fflush(g_state.log);
    return;
  }
  vx_wchar wide[64];
  plat::wide_format(wide, 64, u"@%ld --> ", signed_ticks());
  char bytes[64];
  if (plat::wide_to_acp(wide, -1, bytes, sizeof bytes) > 0) plat::debug_output(bytes);
}

enum class Marker { kAfter, kBefore };

void write_record(const vx_wchar *record, Marker marker) {
  // A record whose converted form does not fit its 2048 bytes (or that cannot
  // be converted) is dropped whole rather than written in part.
  char bytes[kRecordBytes];
  int size = plat::wide_to_acp(record, -1, bytes, sizeof bytes);
  if (size <= 0) return;
  std::lock_guard<std::mutex> lock(g_write_lock);
  if (marker == Marker::kBefore) write_marker();
  // Written unchanged, never used as a format: a "%" stays a "%".
  if (g_state.log != nullptr) {
    std::fwrite(bytes, 1, static_cast<size_t>(size - 1), g_state.log);
    std::fflush(g_state.log);
  } else {
    plat::debug_output(bytes);
  }
  if (marker == Marker::kAfter) write_marker();
}

// Prefix and message as one line ending with a line feed. A message longer
// than the record's room is cut, and the line feed takes the place of its
// last character.
void write_prefixed(uint32_t level, const vx_wchar *module, const vx_wchar *submodule,
                    uintptr_t instance, const vx_wchar *function, const vx_wchar *file,
                    int32_t line, const vx_wchar *message, bool show_function) {
  vx_wchar prefix_buffer[kPrefixUnits];
  LineBuilder prefix(prefix_buffer, kPrefixUnits);
  build_prefix(prefix, g_state.info_mask, level, module, submodule, instance, function, file, line,
               show_function);
  vx_wchar record_buffer[kRecordUnits];
  LineBuilder record(record_buffer, kRecordUnits);
  record.text(prefix.data());
  record.text(message);
  record.end_line();
  write_record(record.data(), Marker::kAfter);
}

}  // namespace

void build_prefix(LineBuilder &line, uint32_t info, uint32_t level, const vx_wchar *module,
                  const vx_wchar *submodule, uintptr_t instance, const vx_wchar *function,
                  const vx_wchar *file, int32_t line_number, bool show_function) {
  // Names longer than the prefix's 1024 units are cut where the buffer ends.
  if (info & kInfoLevel) line.format(u"Lv:%4s", level_name(level));
  if (info & kInfoModule) line.format(u" %10s", shown(module));
  if (info & kInfoSubmodule) line.format(u" %10s", shown(submodule));
  if (info & kInfoInstance) line.format(u" In:%10zx", static_cast<size_t>(instance));
  if (info & kInfoLine) line.format(u" Ln:%4d", static_cast<int>(line_number));
  if ((info & kInfoFunction) || show_function) line.format(u" Fn:%20s", shown(function));
  if (info & kInfoFile) {
    line.text(u" ");
    line.text(shown(file));
  }
  line.text(u" ");
}

void trace_vformat(uint32_t level, const vx_wchar *module, const vx_wchar *submodule,
                   uintptr_t instance, const vx_wchar *function, const vx_wchar *file, int32_t line,
                   const vx_wchar *format, va_list args) {
  if (!level_passes(level)) return;
  vx_wchar message_buffer[kMessageUnits];
  LineBuilder message(message_buffer, kMessageUnits);
  // An expansion longer than 1024 units is cut there (the record still gets
  // its line feed). A format the formatter cannot read is written as it
  // stands, as plain text, so the record is not lost.
  if (format != nullptr && !message.vformat(format, args)) message.text(format);
  write_prefixed(level, module, submodule, instance, function, file, line, message.data(), false);
}

}  // namespace vx::dbg

using vx::dbg::Marker;

extern "C" VX_API void dbg_Trace(uint32_t level, const vx_wchar *module, const vx_wchar *submodule,
                                 uintptr_t instance, const vx_wchar *function, const vx_wchar *file,
                                 int32_t line, const vx_wchar *text) {
  if (!vx::dbg::level_passes(level)) return;
  vx::dbg::write_prefixed(level, module, submodule, instance, function, file, line, text, false);
}

extern "C" VX_API void dbg_TraceArg(uint32_t level, const vx_wchar *module,
                                    const vx_wchar *submodule, uintptr_t instance,
                                    const vx_wchar *function, const vx_wchar *file, int32_t line,
                                    const vx_wchar *format, ...) {
  va_list args;
  va_start(args, format);
  vx::dbg::trace_vformat(level, module, submodule, instance, function, file, line, format, args);
  va_end(args);
}

extern "C" VX_API void dbg_TraceIn(uint32_t level, const vx_wchar *module,
                                   const vx_wchar *submodule, uintptr_t instance,
                                   const vx_wchar *function, const vx_wchar *file, int32_t line) {
  if (!vx::dbg::level_passes(level)) return;
  vx::dbg::write_prefixed(level, module, submodule, instance, function, file, line, u"> \n", true);
}

extern "C" VX_API void dbg_TraceOut(uint32_t level, const vx_wchar *module,
                                    const vx_wchar *submodule, uintptr_t instance,
                                    const vx_wchar *function, const vx_wchar *file, int32_t line) {
  if (!vx::dbg::level_passes(level)) return;
  vx::dbg::write_prefixed(level, module, submodule, instance, function, file, line, u"< \n", true);
}

namespace {

// Timing records ignore the level mask and the enabled switch, and write the
// tick marker before the record.
void write_timing(const vx_wchar *format, const vx_wchar *module, uintptr_t instance,
                  const vx_wchar *text) {
  if (!vx::dbg::is_initialised()) return;
  vx_wchar buffer[vx::dbg::kRecordUnits];
  vx::dbg::LineBuilder record(buffer, vx::dbg::kRecordUnits);
  record.format(format, static_cast<int>(vx::dbg::signed_ticks()), vx::dbg::shown(module),
                static_cast<size_t>(instance), vx::dbg::shown(text));
  record.end_line();
  vx::dbg::write_record(record.data(), Marker::kBefore);
}

}  // namespace

extern "C" VX_API void dbg_Time(uint32_t, const vx_wchar *module, uintptr_t instance,
                                const vx_wchar *text) {
  write_timing(u"tickcount:%d %10s i:%10zx %s", module, instance, text);
}

extern "C" VX_API void dbg_TimeIn(uint32_t, const vx_wchar *module, uintptr_t instance,
                                  const vx_wchar *function) {
  write_timing(u"msec since start system:%d %10s i:%10zx > f:%s \n", module, instance, function);
}

extern "C" VX_API void dbg_TimeOut(uint32_t, const vx_wchar *module, uintptr_t instance,
                                   const vx_wchar *function) {
  write_timing(u"msec since start system:%d %10s i:%10zx < f:%s  \n", module, instance, function);
}

extern "C" VX_API int dbg_Assert(uint32_t, const vx_wchar *module, uintptr_t instance,
                                 const vx_wchar *function, const vx_wchar *, int32_t line,
                                 const vx_wchar *text) {
  if (!vx::dbg::is_initialised()) return 0;
  vx_wchar buffer[vx::dbg::kRecordUnits];
  vx::dbg::LineBuilder record(buffer, vx::dbg::kRecordUnits);
  record.format(u"Program generated assertion: %10s i:%10zx = line:%4d f:%s %s \n",
                vx::dbg::shown(module), static_cast<size_t>(instance), static_cast<int>(line),
                vx::dbg::shown(function), vx::dbg::shown(text));
  record.end_line();
  vx::dbg::write_record(record.data(), Marker::kAfter);
  std::exit(-1);
}
