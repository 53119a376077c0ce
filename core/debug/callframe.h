// The frame every traced exported function opens at its top. It asks the
// trace configuration once whether the family's module and submodule are
// active; only then does it trace the entry and exit (level 0x02), each
// failure with the family's text (level 0x01, "%s\n") and argument or result
// lines (level 0x08). With tracing off it costs one cheap query.
//
//   vx_status edct_DctClose(vx_handle dct) {
//     vx::CallFrame frame(kEdctTrace, u"edct_DctClose", kEdctspiFile, (uintptr_t)dct.object);
//     if (bad) return frame.fail(kEdctInvalidHandle);
//     ...
//     return frame.check(status);   // traces it when it is a failure
//   }
//
// The entry, exit and argument records show the frame's own line (where it
// was made); a failure shows the line that called fail or check. The family
// constant and the texts passed in must outlive the frame.
#ifndef VXCOM_CORE_DEBUG_CALLFRAME_H
#define VXCOM_CORE_DEBUG_CALLFRAME_H

#include <vxcom/vxtypes.h>

#include <cstdarg>
#include <cstdint>

#include "core/services/status.h"

namespace vx {

// A family's trace labels, kept as one named constant per family.
struct TraceFamily {
  const vx_wchar *module;                    // e.g. u"EDCTSPI"
  const vx_wchar *submodule;                 // e.g. u"Edctspi"
  const vx_wchar *(*error_text)(vx_status);  // the family's ErrorGetString
};

class CallFrame {
 public:
  CallFrame(const TraceFamily &family, const vx_wchar *function, const vx_wchar *file,
            uintptr_t instance, int line = __builtin_LINE());
  ~CallFrame();  // traces the exit when active
  CallFrame(const CallFrame &) = delete;
  CallFrame &operator=(const CallFrame &) = delete;

  bool active() const { return active_; }
  // The object the call works on, once it is known (shown in later records).
  void set_instance(uintptr_t instance) { instance_ = instance; }

  // Traces the failure's text and returns it: `return frame.fail(code);`.
  vx_status fail(vx_status status, int line = __builtin_LINE());
  // Returns status, tracing it first when it is a failure.
  vx_status check(vx_status status, int line = __builtin_LINE()) {
    return failed(status) ? fail(status, line) : status;
  }
  // An argument or result line at level 0x08 (UTF-16 printf-style format).
  void arg(const vx_wchar *format, ...);
  // A line of the family's own that reports a failure, a refusal or an
  // outcome at level 0x01 (same format rules as arg).
  void error_line(const vx_wchar *format, ...);

 private:
  void line_at(uint32_t level, const vx_wchar *format, va_list args);

  const TraceFamily &family_;
  const vx_wchar *function_;
  const vx_wchar *file_;
  uintptr_t instance_;
  int line_;
  bool active_;
};

}  // namespace vx

#endif  // VXCOM_CORE_DEBUG_CALLFRAME_H
