// A dictionary's descriptive texts (Name, Description, CharacterSet), its
// counts and the result of the latest caller callback.
#include "core/edct/collect.h"
#include "core/edct/dct_frame.h"
#include "core/edct/edct_internal.h"
#include "core/services/services_internal.h"

using namespace vx;

namespace {

// A heap copy of text, or null for null text; false when allocation fails.
bool copy_text(vx_heap heap, const vx_wchar *text, vx_wchar **copy) {
  *copy = nullptr;
  if (text == nullptr) return true;
  *copy = wstr_dup(heap, text);
  return *copy != nullptr;
}

// The three texts of an info record, in the order the dictionary copies them:
// Description, Name, CharacterSet. On failure none stays allocated.
bool copy_texts(vx_heap heap, const vx_edct_info &from, vx_wchar *copies[3]) {
  const vx_wchar *texts[3] = {from.description, from.name, from.character_set};
  for (int i = 0; i < 3; ++i) {
    if (!copy_text(heap, texts[i], &copies[i])) {
      for (int j = 0; j < i; ++j) heap_Free(heap, copies[j]);
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" VX_API vx_status edct_DctGetInfo(vx_handle dictionary, vx_edct_info *info) {
  DctCall call(u"edct_DctGetInfo", dictionary);
  vx_status status = call.enter(
      DctAccess::kRead, [&] { set_none(info); }, info);
  if (failed(status)) return status;
  EdctDct *dct = call.dct();
  if (dct->kind == kEdctKindReadOnly) {
    info->name = dct->name;
    info->description = dct->description;
    info->character_set = dct->charset;
  } else {
    // A collecting dictionary counts its keys by sorting its log, unless a
    // replay has begun, which is finished instead.
    if (edct_Collecting(dct)) {
      status = dct->collect->replayed == 0 ? edct_SortCollected_RWDCT(dct) : edct_Settle_RWDCT(dct);
      if (failed(status)) return call.fail(status);
    }
    vx_wchar *copies[3];
    vx_edct_info current{dct->name, dct->description, dct->charset, 0, 0, 0};
    if (!copy_texts(edct_heap(dct), current, copies)) return call.fail(kEdctNoMemory);
    info->description = copies[0];
    info->name = copies[1];
    info->character_set = copies[2];
  }
  info->scrambled = dct->scrambled;
  info->key_count = dct->key_count;
  info->entry_count = dct->entry_count;
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctFreeInfo(vx_handle dictionary, vx_edct_info *info) {
  DctCall call(u"edct_DctFreeInfo", dictionary);
  vx_status status = call.enter(DctAccess::kRead, info);
  if (failed(status)) return status;
  EdctDct *dct = call.dct();
  if (dct->kind == kEdctKindReadOnly) return VX_OK;  // the texts are the image's
  vx_heap heap = edct_heap(dct);
  heap_Free(heap, const_cast<vx_wchar *>(info->description));
  heap_Free(heap, const_cast<vx_wchar *>(info->name));
  heap_Free(heap, const_cast<vx_wchar *>(info->character_set));
  // Cleared so that a record freed twice does not free the texts twice.
  info->name = info->description = info->character_set = nullptr;
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctSetInfo(vx_handle dictionary, const vx_edct_info *info) {
  DctCall call(u"edct_DctSetInfo", dictionary);
  vx_status status = call.enter(DctAccess::kChange, info);
  if (failed(status)) return status;
  EdctDct *dct = call.dct();
  // The new texts are copied before the old ones go, so that an allocation
  // failure leaves the dictionary's texts as they were instead of losing them
  // (and a caller may pass the dictionary's own texts back).
  vx_wchar *copies[3];
  vx_heap heap = edct_heap(dct);
  if (!copy_texts(heap, *info, copies)) return call.fail(kEdctNoMemory);
  heap_Free(heap, dct->name);
  heap_Free(heap, dct->description);
  heap_Free(heap, dct->charset);
  dct->description = copies[0];
  dct->name = copies[1];
  dct->charset = copies[2];
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctGetCallbackError(vx_handle dictionary, int32_t *result) {
  DctCall call(u"edct_DctGetCallbackError", dictionary);
  vx_status status = call.enter(
      DctAccess::kRead, [&] { set_none(result); }, result);
  if (failed(status)) return status;
  *result = call.dct()->callback_result;
  return VX_OK;
}
