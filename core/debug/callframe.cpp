// The call frame of the traced exported functions. The filter is asked once,
// in the constructor; everything else is skipped unless it answered 1, so a
// frame with tracing off costs one call and a compare.
#include "core/debug/callframe.h"

#include <vxcom/vxdebug.h>

#include <cstdarg>

#include "core/debug/debug_internal.h"

namespace vx {

CallFrame::CallFrame(const TraceFamily &family, const vx_wchar *function, const vx_wchar *file,
                     uintptr_t instance, int line)
    : family_(family),
      function_(function),
      file_(file),
      instance_(instance),
      line_(line),
      // The filter test of dbg_SubModActive, with its quick "no VX_MODULES"
      // answer taken here without the call.
      active_(dbg::g_state.module_filter != nullptr &&
              dbg_SubModActive(family.module, family.submodule) != 0) {
  if (active_) {
    dbg_TraceIn(dbg::kLevelFunc, family_.module, family_.submodule, instance_, function_, file_,
                line_);
  }
}

CallFrame::~CallFrame() {
  if (active_) {
    dbg_TraceOut(dbg::kLevelFunc, family_.module, family_.submodule, instance_, function_, file_,
                 line_);
  }
}

vx_status CallFrame::fail(vx_status status, int line) {
  if (active_) {
    const vx_wchar *text = family_.error_text != nullptr ? family_.error_text(status) : nullptr;
    // The failure's text is an argument of "%s\n", never the format itself.
    dbg_TraceArg(dbg::kLevelErr, family_.module, family_.submodule, instance_, function_, file_,
                 line, u"%s\n", text != nullptr ? text : u"");
  }
  return status;
}

void CallFrame::line_at(uint32_t level, const vx_wchar *format, va_list args) {
  dbg::trace_vformat(level, family_.module, family_.submodule, instance_, function_, file_, line_,
                     format, args);
}

void CallFrame::arg(const vx_wchar *format, ...) {
  if (!active_) return;
  va_list args;
  va_start(args, format);
  line_at(dbg::kLevelDetail1, format, args);
  va_end(args);
}

void CallFrame::error_line(const vx_wchar *format, ...) {
  if (!active_) return;
  va_list args;
  va_start(args, format);
  line_at(dbg::kLevelErr, format, args);
  va_end(args);
}

}  // namespace vx
