// The character set of byte-oriented stream text: the dictionaries' UTF-8,
// or a converter component that the broker loads by the character set's name.
#include <vxcom/vxbroker.h>

#include "core/dctstrm/dctstrm_internal.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx::dctstrm {

// A label of the trace records, not a file of this tree: it is part of what
// the traces show, so it stays as it is when files move.
const vx_wchar *const kStrmFile = u"core/edctspi/src/dctstrm";

namespace {

thread_local const StrmWatch *t_watch = nullptr;

// The selected set's name as wide text for a note.
void note_with_name(vx_heap heap, StrmNote what, const char *name, const vx_wchar *value) {
  const StrmWatch *watch = t_watch;
  if (watch == nullptr) return;
  Wide shown(heap);
  vx_wchar *at = shown.extend(utf8_wide_length(name));
  if (at != nullptr) utf8_to_wide(name, at);
  watch->note(watch->context, what, 0, at, value);
}

}  // namespace

void strm_set_watch(const StrmWatch *watch) { t_watch = watch; }

const StrmWatch *strm_watch() { return t_watch; }

bool is_utf8_name(const char *name) {
  static const char kUtf8[] = "utf-8";
  for (size_t i = 0; i < sizeof kUtf8; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUtf8[i]) return false;
  }
  return true;
}

vx_status Charset::select(const char *name) {
  if (name == nullptr || is_utf8_name(name)) return release();
  if (name_ != nullptr && std::strcmp(name_, name) == 0) return VX_OK;
  vx_status status = release();
  if (failed(status)) return status;
  size_t length = std::strlen(name) + 1;
  char *copy = static_cast<char *>(heap_Alloc(resource_->heap, length));
  if (copy == nullptr) return kEdctNoMemory;
  std::memcpy(copy, name, length);
  name_ = copy;
  return VX_OK;
}

// The component type of a converter, as its header file gives it.
constexpr const vx_wchar *kConverterType = u"CHARSET";

vx_status Charset::acquire() {
  if (table_ != nullptr) return VX_OK;
  has_problem_ = false;
  auto *broker = static_cast<vx_brk_object *>(resource_->broker);
  // Whether the component is a converter is asked of the catalogue before
  // its module is loaded: the interface table of an engine or an add-on is
  // shorter than a converter's, and whatever lies where slots 12 and 13
  // would be is nothing to call.
  const vx_wchar *type = nullptr;
  vx_status status = brk_TagQuery(broker, name_, u"COMPTYPE", &type);
  if (failed(status) && status != kBrkTagNotFound) {
    has_problem_ = status == VX_BRK_INVALID_BROKERSTRING;
    problem_ = StrmNote::kNoConverter;
    return status;
  }
  const bool converter = type != nullptr && plat::wstr_cmp(type, kConverterType) == 0;
  if (!converter) {
    has_problem_ = true;
    problem_ = StrmNote::kNotConverter;
    if (trace_.active()) {
      Wide shown(resource_->heap);
      vx_wchar *at = shown.extend(utf8_wide_length(name_));
      if (at != nullptr) utf8_to_wide(name_, at);
      trace_.error_line(u"CharacterSet %s names a component of type %s, not a converter\n",
                        at != nullptr ? at : u"", type != nullptr ? type : u"(none)");
    }
    if (type != nullptr) brk_TagRelease(broker, type);
    return kBrkInvalidComponent;
  }
  brk_TagRelease(broker, type);
  vx_handle class_handle = g_vxNullHandle;
  void *interface_pointer = nullptr;
  status = brk_InterfaceQuery(broker, name_, 0, &class_handle, &interface_pointer);
  if (failed(status)) return status;
  auto *table = static_cast<const vx_converter_table *>(interface_pointer);
  if (table->to_bytes == nullptr || table->to_wide == nullptr) {
    // A converter that lacks one of the two conversions.
    brk_InterfaceRelease(broker, interface_pointer);
    return kEdctNotImplemented;
  }
  table_ = table;
  interface_ = interface_pointer;
  return VX_OK;
}

vx_status Charset::release() {
  vx_status status = VX_OK;
  if (interface_ != nullptr) {
    status = brk_InterfaceRelease(static_cast<vx_brk_object *>(resource_->broker), interface_);
  }
  if (name_ != nullptr) heap_Free(resource_->heap, name_);
  table_ = nullptr;
  interface_ = nullptr;
  name_ = nullptr;
  return status;
}

vx_status Charset::to_bytes(const vx_wchar *text, Bytes &out) {
  if (name_ == nullptr) {
    uint32_t size = utf8_size(text);
    char *at = out.extend(size);
    if (at == nullptr) return kEdctNoMemory;
    out.commit(wide_to_utf8(text, at) - 1);
    return VX_OK;
  }
  vx_status status = acquire();
  if (failed(status)) return status;
  uint32_t count = 0;
  status = table_->to_bytes(text, &count, nullptr, 0);
  if (!VX_CONVERTER_SIZE_OK(status)) {
    if (t_watch != nullptr) note_unwritable(text);
    return status;
  }
  if (count == 0 || count > kMaxTextBytes) return kEdctNoMemory;
  char *at = out.extend(count);
  if (at == nullptr) return kEdctNoMemory;
  uint32_t room = count;
  status = table_->to_bytes(text, &room, at, 0);
  if (failed(status)) {
    if (t_watch != nullptr) note_unwritable(text);
    return status;
  }
  // The count includes the terminator, which the stream does not carry.
  if (room == 0 || room > count) return kEdctUnexpected;
  out.commit(room - 1);
  return VX_OK;
}

// Tells the observer the first character of a text that the converter
// cannot write, by converting one character at a time (a pair of
// surrogates is one character).
void Charset::note_unwritable(const vx_wchar *text) {
  for (size_t i = 0; text[i] != 0; ++i) {
    const bool pair =
        text[i] >= 0xD800 && text[i] < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
    vx_wchar one[3] = {text[i], pair ? text[i + 1] : vx_wchar{0}, 0};
    uint32_t count = 0;
    if (!VX_CONVERTER_SIZE_OK(table_->to_bytes(one, &count, nullptr, 0))) {
      note_with_name(resource_->heap, StrmNote::kCannotWrite, name_, one);
      return;
    }
    if (pair) ++i;
  }
}

vx_status Charset::to_wide(const char *text, Wide &out) {
  out.clear();
  has_problem_ = false;
  if (name_ == nullptr) {
    // Plain ASCII, most keys and values, widens byte for byte; anything else
    // takes the unit-by-unit decoding, whose result for ASCII is the same.
    size_t ascii = 0;
    while (static_cast<unsigned char>(text[ascii]) - 1u < 0x7Fu) ++ascii;
    if (text[ascii] == 0) {
      vx_wchar *at = out.extend(ascii + 1);
      if (at == nullptr) return kEdctNoMemory;
      for (size_t i = 0; i <= ascii; ++i) at[i] = static_cast<unsigned char>(text[i]);
      out.commit(ascii + 1);
      return VX_OK;
    }
    uint32_t units = utf8_wide_length(text);
    vx_wchar *at = out.extend(units);
    if (at == nullptr) return kEdctNoMemory;
    out.commit(utf8_to_wide(text, at));
    return VX_OK;
  }
  vx_status status = acquire();
  if (failed(status)) return status;
  uint32_t count = 0;
  status = table_->to_wide(text, &count, nullptr, 0);
  if (!VX_CONVERTER_SIZE_OK(status)) {
    has_problem_ = true;
    problem_ = StrmNote::kCannotRead;
    return status;
  }
  if (count == 0 || count > kMaxTextBytes / sizeof(vx_wchar)) return kEdctNoMemory;
  vx_wchar *at = out.extend(count);
  if (at == nullptr) return kEdctNoMemory;
  uint32_t room = count;
  status = table_->to_wide(text, &room, at, 0);
  if (failed(status)) return status;
  if (room == 0 || room > count) return kEdctUnexpected;
  at[room - 1] = 0;
  out.commit(room);
  return VX_OK;
}

}  // namespace vx::dctstrm
