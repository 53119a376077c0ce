// Data blocks of add-ons: opening a named DATABLOCK with a reference count,
// mapping its bytes through the block's parser resource, closing it.
#include "core/broker/broker_internal.h"
#include "core/platform/platform.h"
#include "core/services/lifetime/lifetime.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

constexpr const vx_wchar *kDefaultDataName = u"data";

// Whether a data record answers to a name. A name the caller gave compares
// without regard to case, as broker strings do; the default name is "data"
// exactly.
bool record_answers(const vx_brk_data *data, const vx_wchar *given) {
  return given != nullptr ? brk_icmp(data->name, given) == 0
                          : plat::wstr_cmp(data->name, kDefaultDataName) == 0;
}

// The BROKERSTRING of the DATABLOCK a given name opens. The header-file
// family matches names with regard to case; the broker finds the block
// without regard to case first, so that reuse and opening agree on which
// block a name means. Blocks without BROKERSTRING are passed over; when no
// block matches, the name goes to the header-file family as it is, for its
// own status.
const vx_wchar *block_name(const BrkAddOn *addon, const vx_wchar *given) {
  if (given == nullptr) return kDefaultDataName;
  for (vx_hdr_tag *t = addon->tags; t != nullptr; t = t->next) {
    if (t->name == nullptr || plat::wstr_cmp(t->name, u"DATABLOCK") != 0) continue;
    const vx_wchar *name = brk_tag_value(t->children, u"BROKERSTRING");
    if (name != nullptr && brk_icmp(name, given) == 0) return name;
  }
  return given;
}

// The object and data handle of a data call, both live and of one class.
bool data_args_ok(vx_brk_object *object, vx_brk_data *data) {
  return object != nullptr && data != nullptr && brk_object_live(object);
}

vx_status open_record(vx_brk_object *object, BrkAddOn *addon, const vx_wchar *given,
                      vx_brk_data **out) {
  vx_heap heap = object->cls->heap;
  for (vx_brk_data *d = addon->data; d != nullptr; d = d->next) {
    if (record_answers(d, given)) {
      ++d->ref_count;
      *out = d;
      return 0;
    }
  }
  if (addon->file == nullptr) return kBrkInvalidComponent;
  vx_hdr_data *entry = nullptr;
  vx_status s = hdrpars_OpenData(block_name(addon, given), addon->file, &entry);
  if (s != 0) return s;
  auto *data = static_cast<vx_brk_data *>(heap_Calloc(heap, 1, sizeof(vx_brk_data)));
  if (data != nullptr) data->name = wstr_dup(heap, entry->broker_string);
  if (data == nullptr || data->name == nullptr || !live_record_add(data, kBrkTagData)) {
    if (data != nullptr) heap_Free(heap, data->name);
    heap_Free(heap, data);
    hdrpars_CloseData(entry, addon->file);
    return kBrkNoMemory;
  }
  data->file = addon->file;
  data->entry = entry;
  data->ref_count = 1;
  data->addon = addon;
  data->cls = object->cls;
  data->next = addon->data;
  if (addon->data != nullptr) addon->data->previous = data;
  addon->data = data;
  *out = data;
  return 0;
}

}  // namespace

}  // namespace vx

using namespace vx;

extern "C" VX_API vx_status brk_DataOpen(vx_brk_object *object, const char *broker_string,
                                         vx_brk_data **out) {
  CallFrame frame(kBrkTrace, u"brk_DataOpen", kBrkFile, reinterpret_cast<uintptr_t>(object));
  if (out != nullptr) *out = nullptr;
  WideName wide;
  vx_status s = brk_named_call(frame, object, broker_string, out != nullptr, wide);
  if (s != 0) return s;
  vx_brk_class *cls = object->cls;
  SplitName split;
  if (!brk_split(cls->heap, wide.get(), &split)) return frame.fail(kBrkUnexpected);
  {
    ClassLock lock(cls);
    BrkAddOn *addon = nullptr;
    bool by_default = false;
    s = brk_resolve_addon(object, split.addon, &addon, &by_default, frame);
    if (s == 0 && addon == nullptr) s = kBrkInvalidBrokerString;
    if (s == 0) s = open_record(object, addon, split.data, out);
  }
  brk_split_free(cls->heap, &split);
  if (s != 0) return frame.fail(s);
  frame.arg(u"Broker data handle (output) = 0x%zx\n", reinterpret_cast<size_t>(*out));
  return 0;
}

extern "C" VX_API vx_status brk_DataClose(vx_brk_object *object, vx_brk_data *data) {
  CallFrame frame(kBrkTrace, u"brk_DataClose", kBrkFile, reinterpret_cast<uintptr_t>(object));
  frame.arg(u"Broker object handle (input) = 0x%zx\n", reinterpret_cast<size_t>(object));
  frame.arg(u"Broker data handle (input) = 0x%zx\n", reinterpret_cast<size_t>(data));
  if (!data_args_ok(object, data)) return frame.fail(kBrkInvalidArgument);
  vx_brk_class *cls = object->cls;
  ClassLock lock(cls);
  if (!brk_data_live(data) || data->cls != cls) return frame.fail(kBrkInvalidArgument);
  if (data->ref_count > 1) {
    --data->ref_count;
    return 0;
  }
  vx_status s = hdrpars_CloseData(data->entry, data->file);
  if (s != 0) return frame.fail(s);
  if (data->previous != nullptr) {
    data->previous->next = data->next;
  } else {
    data->addon->data = data->next;
  }
  if (data->next != nullptr) data->next->previous = data->previous;
  live_record_close(data, sizeof(vx_brk_data));
  heap_Free(cls->heap, data->name);
  live_record_retire(cls->heap, data, sizeof(vx_brk_data));
  return 0;
}

extern "C" VX_API vx_status brk_DataMap(vx_brk_object *object, vx_brk_data *data, uint32_t offset,
                                        uint32_t size, const void **out) {
  if (out == nullptr) return kBrkInvalidArgument;
  *out = nullptr;
  if (!data_args_ok(object, data)) return kBrkInvalidArgument;
  ClassLock lock(object->cls);
  if (!brk_data_live(data) || data->cls != object->cls) return kBrkInvalidArgument;
  const void *pointer = nullptr;
  uint32_t length = 0;
  vx_hdr_resource *resource = data->entry->resource;
  vx_status s = size == 0 ? hdrpars_DataMap(resource, 0, HDRPARS_WHOLE, &pointer, &length)
                          : hdrpars_DataMap(resource, offset, size, &pointer, &length);
  if (s != 0) return s;
  if (size != 0 && length < size) {
    hdrpars_DataUnMap(resource, pointer);
    return kBrkDataRead;
  }
  *out = pointer;
  return 0;
}

extern "C" VX_API vx_status brk_DataUnmap(vx_brk_object *object, vx_brk_data *data,
                                          const void *pointer) {
  if (!data_args_ok(object, data)) return 0;
  ClassLock lock(object->cls);
  if (brk_data_live(data) && data->cls == object->cls) {
    hdrpars_DataUnMap(data->entry->resource, pointer);
  }
  return 0;
}

// The size is the data record's own: no object is needed and no lock taken.
// A closed or foreign handle is refused by the registry of open records; a
// close on another thread at the same time is the caller's to order.
extern "C" VX_API vx_status brk_DataSizeQuery(vx_brk_object * /*object*/, vx_brk_data *data,
                                              uint32_t *out) {
  if (out == nullptr) return kBrkInvalidArgument;
  *out = 0;
  if (data == nullptr || !brk_data_live(data) || data->entry == nullptr) {
    return kBrkInvalidArgument;
  }
  *out = data->entry->size;
  return 0;
}
