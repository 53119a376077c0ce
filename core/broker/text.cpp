// Text helpers of the broker: the case-blind compare of broker strings, the
// conversions between the 8-bit broker strings and UTF-16, and the split of
// a data broker string.
#include "core/broker/broker_internal.h"
#include "core/platform/file.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

// Converts broker strings between 8-bit text and UTF-16, compares them with only A-Z folded, and
// cuts them into add-on and data names. The heap conversions measure first, allocate, then
// convert, and return null on failure; their results belong to the caller. An entry point passes
// its name through brk_named_call, which traces and checks the arguments and then fills a
// WideName, whose inline buffer spares short names the heap.
vx_wchar fold(vx_wchar c) { return (c >= u'A' && c <= u'Z') ? static_cast<vx_wchar>(c + 32) : c; }

// Wide text as a new heap string of 8-bit units through one of the
// platform's conversions; null on failure.
char *bytes_copy(vx_heap heap, const vx_wchar *text,
                 int (*convert)(const vx_wchar *, int, char *, int)) {
  if (text == nullptr) return nullptr;
  int bytes = convert(text, -1, nullptr, 0);
  if (bytes <= 0) return nullptr;
  auto *out = static_cast<char *>(heap_Alloc(heap, bytes));
  if (out == nullptr) return nullptr;
  // A second pass that disagrees with the measured size counts as failure, so no partly written
  // copy gets out.
  if (convert(text, -1, out, bytes) != bytes) {
    heap_Free(heap, out);
    return nullptr;
  }
  return out;
}

}  // namespace

int brk_icmp(const vx_wchar *a, const vx_wchar *b) {
  for (;; ++a, ++b) {
    vx_wchar x = *a, y = *b;
    if (x != y) {  // fold only where the units differ
      x = fold(x);
      y = fold(y);
      // Order is that of the lower-case forms: "_" (0x5F) sorts before "A", which counts as 0x61.
      // A terminator is below every other unit, so "ab" sorts before "abc".
      if (x != y) return x < y ? -1 : 1;
    }
    if (x == 0) return 0;
  }
}

bool brk_iprefix(const vx_wchar *text, const vx_wchar *prefix, size_t prefix_length) {
  for (size_t i = 0; i < prefix_length; ++i) {
    // The terminator test comes first, so a text shorter than the prefix is never read past its
    // end.
    if (text[i] == 0 || fold(text[i]) != fold(prefix[i])) return false;
  }
  return true;
}

vx_wchar *brk_ConvertToWideCharA(vx_heap heap, const char *text) {
  if (text == nullptr) return nullptr;
  int units = plat::acp_to_wide(text, -1, nullptr, 0);
  if (units <= 0) return nullptr;
  auto *out = static_cast<vx_wchar *>(heap_Alloc(heap, sizeof(vx_wchar) * units));
  if (out == nullptr) return nullptr;
  if (plat::acp_to_wide(text, -1, out, units) != units) {
    heap_Free(heap, out);
    return nullptr;
  }
  return out;
}

WideName::~WideName() { heap_Free(heap_, owned_); }

bool WideName::convert(vx_heap heap, const char *text) {
  int capacity = static_cast<int>(sizeof(inline_) / sizeof(inline_[0]));
  if (plat::acp_to_wide(text, -1, inline_, capacity) > 0) {
    text_ = inline_;
    return true;
  }
  // Too long for the buffer, or not UTF-8 (which the heap copy tells apart).
  heap_ = heap;
  owned_ = brk_ConvertToWideCharA(heap, text);
  text_ = owned_;
  // False covers both a text that cannot be converted and a failed allocation.
  return text_ != nullptr;
}

char *brk_ConvertToCharA(vx_heap heap, const vx_wchar *text) {
  return bytes_copy(heap, text, plat::wide_to_acp);
}

char *brk_path_bytes(vx_heap heap, const vx_wchar *path) {
  return bytes_copy(heap, path, plat::wide_to_path);
}

char *brk_strdup(vx_heap heap, const char *text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  auto *out = static_cast<char *>(heap_Alloc(heap, n + 1));
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i <= n; ++i) out[i] = text[i];
  return out;
}

ShownText::ShownText(const char *text) {
  buffer_[0] = 0;
  if (text == nullptr) return;
  int capacity = static_cast<int>(sizeof(buffer_) / sizeof(buffer_[0]));
  if (plat::acp_to_wide(text, -1, buffer_, capacity) > 0) return;
  // Too long for the line or not UTF-8: show what fits of the ASCII part.
  int i = 0;
  // Four units stay reserved for three dots and the terminator: a buffer of 100 would take at most
  // 96 characters here.
  for (; i < capacity - 4 && text[i] != 0; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // This goes byte by byte, so a two-byte UTF-8 character shows as two question marks.
    buffer_[i] = c < 0x80 ? c : u'?';
  }
  if (text[i] != 0) buffer_[i++] = u'.', buffer_[i++] = u'.', buffer_[i++] = u'.';
  buffer_[i] = 0;
}

vx_status brk_named_call(CallFrame &frame, vx_brk_object *object, const char *broker_string,
                         bool args_given, WideName &wide) {
  if (frame.active()) {
    frame.arg(u"Broker object handle (input) = 0x%zx\n", reinterpret_cast<size_t>(object));
    frame.arg(u"Brokerstring (input) = %s\n", ShownText(broker_string).get());
  }
  // The checks follow the trace output, so refused calls are recorded with their arguments too.
  // Liveness has to be settled before object->cls is read below.
  if (object == nullptr || broker_string == nullptr || !args_given || !brk_object_live(object)) {
    return frame.fail(kBrkInvalidArgument);
  }
  if (!wide.convert(object->cls->heap, broker_string)) {
    frame.error_line(u"brk_ConvertToWideCharA failed\n");
    return frame.fail(kBrkUnexpected);
  }
  return 0;
}

const vx_wchar *brk_tag_value(vx_hdr_tag *list, const vx_wchar *name) {
  vx_hdr_tag *tag = nullptr;
  hdrpars_FindTag(list, name, &tag);
  return tag != nullptr ? tag->value : nullptr;
}

bool brk_split(vx_heap heap, const vx_wchar *text, SplitName *out) {
  *out = SplitName{};
  size_t length = plat::wstr_len(text);
  size_t colon = 0;  // 0: none (a ":" in first position separates nothing)
  // The last colon with text on both sides wins: "a:b:c" gives "a:b" and "c", while "a:" stays
  // whole. Writing i + 1 < length keeps an empty text from wrapping the unsigned length.
  for (size_t i = 1; i + 1 < length; ++i) {
    if (text[i] == u':') colon = i;
  }
  size_t addon_length = colon == 0 ? length : colon;
  out->addon = static_cast<vx_wchar *>(heap_Alloc(heap, sizeof(vx_wchar) * (addon_length + 1)));
  if (out->addon == nullptr) return false;
  for (size_t i = 0; i < addon_length; ++i) out->addon[i] = text[i];
  out->addon[addon_length] = 0;
  if (colon != 0) {
    out->data = wstr_dup(heap, text + colon + 1);
    if (out->data == nullptr) {
      // Frees the add-on name and resets out, so after a failure the caller has nothing to
      // release.
      brk_split_free(heap, out);
      return false;
    }
  }
  return true;
}

void brk_split_free(vx_heap heap, SplitName *split) {
  heap_Free(heap, split->addon);
  heap_Free(heap, split->data);
  *split = SplitName{};
}

}  // namespace vx
