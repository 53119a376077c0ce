// The header reader: the file's VERSION and HEADER elements, the sibling
// lists of the tag tree, the tag lookup and the release of a structure.
#include "core/debug/callframe.h"
#include "core/hdrpars/hdrpars_internal.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

const TraceFamily kHdrTrace{u"HDRPARS", u"PARSER", hdrpars_ErrorGetString};
// The source path the trace records name: a label, not a file of this tree.
// It is part of what the traces show, so it stays as it is when files move.
constexpr const vx_wchar *kHdrSourcePath = u"core/hdrpars/src/hdrpars";

// Children are read down to this depth of the tree (the HEADER's top level is
// depth 1); an element below it keeps its raw text as a leaf value. Every
// level keeps a copy of the text of its children, so without a bound a small
// file of deeply nested distinct names could cost quadratic time and memory,
// and the recursion could run out of stack. With the bound the values of a
// tree hold each character of the header text at most 32 times, while
// component headers nest a few levels: a higher bound would buy nothing real
// and multiply what a hostile file costs.
constexpr uint32_t kMaxTagDepth = 32;

// Reads sibling elements from a memory resource into *first. Reports only a
// failure to allocate the first node; any other failure ends the list, and
// what was read so far stays.
vx_status read_list(vx_hdr_resource *resource, uint32_t depth, vx_hdr_tag **first) {
  *first = nullptr;
  vx_hdr_tag **link = first;
  uint64_t pos = 0;
  const auto *text = static_cast<const MemoryBody *>(resource->body);
  for (;;) {
    auto *node = static_cast<vx_hdr_tag *>(heap_Calloc(kHdrHeap, 1, sizeof(vx_hdr_tag)));
    if (node == nullptr) return link == first ? kHdrNoMemory : VX_OK;
    uint64_t value_at = 0;
    if (read_element(resource, &pos, &node->name, &node->value, &value_at) != VX_OK) {
      heap_Free(kHdrHeap, node);
      return VX_OK;
    }
    // A value is stripped, so it has children only when it starts with "<";
    // a leaf's text is not looked at again. The children are read in place:
    // a view over the parent's bytes, with no copy per level, so a deep tree
    // costs its values and nothing more while it is read.
    if (node->value[0] == u'<' && depth < kMaxTagDepth) {
      MemoryBody view_body{text->buffer + resource->base + 2 * value_at,
                           static_cast<uint32_t>(2 * plat::wstr_len(node->value))};
      vx_hdr_resource view{HDRPARS_RESOURCE_MEMORY, &view_body, 0};
      read_list(&view, depth + 1, &node->children);
    }
    *link = node;
    link = &node->next;
  }
}

bool starts_with(const vx_wchar *s, const vx_wchar *prefix) {
  return plat::wstr_ncmp(s, prefix, plat::wstr_len(prefix)) == 0;
}

// Finds VERSION at character 7 or 8 and then the first HEADER; returns the
// HEADER's value (the caller releases it).
vx_status find_header(vx_hdr_resource *r, vx_wchar **header) {
  *header = nullptr;
  vx_wchar *name = nullptr, *value = nullptr;
  uint64_t pos = 7;
  vx_status s = read_element(r, &pos, &name, &value);
  if (s == kHdrNoElement) {
    pos = 8;
    s = read_element(r, &pos, &name, &value);
  }
  bool version_ok =
      s == VX_OK && plat::wstr_cmp(name, u"VERSION") == 0 && starts_with(value, u"VX_");
  heap_Free(kHdrHeap, name);
  heap_Free(kHdrHeap, value);
  if (!version_ok) return kHdrWrongFormat;
  // Elements before the first HEADER are read and dropped.
  for (;;) {
    if (read_element(r, &pos, &name, &value) != VX_OK) return kHdrWrongFormat;
    bool is_header = plat::wstr_cmp(name, u"HEADER") == 0;
    heap_Free(kHdrHeap, name);
    if (is_header) {
      *header = value;
      return VX_OK;
    }
    heap_Free(kHdrHeap, value);
  }
}

}  // namespace

void free_tags(vx_hdr_tag *first) {
  // Siblings in a loop, children by recursion: a long sibling list must not
  // cost stack.
  while (first != nullptr) {
    vx_hdr_tag *next = first->next;
    free_tags(first->children);
    heap_Free(kHdrHeap, first->value);
    heap_Free(kHdrHeap, first->name);
    heap_Free(kHdrHeap, first);
    first = next;
  }
}

}  // namespace vx

using namespace vx;

extern "C" VX_API vx_status hdrpars_ReadFileHeader(const vx_wchar *file_name, vx_hdr_file **out) {
  CallFrame frame(kHdrTrace, u"hdrpars_Read", kHdrSourcePath, 0);
  if (out == nullptr) return frame.fail(kHdrInvalidArgument);
  *out = nullptr;
  if (file_name == nullptr) return frame.fail(kHdrInvalidArgument);
  frame.arg(u"filename = %s\n", file_name);

  vx_hdr_resource *r = nullptr;
  vx_status s = hdrpars_OpenResource(file_name, 0, kNoLimit, HDRPARS_RESOURCE_FILE, 0, &r);
  if (s != VX_OK) return frame.fail(s);

  auto *file = static_cast<vx_hdr_file *>(heap_Calloc(kHdrHeap, 1, sizeof(vx_hdr_file)));
  vx_wchar *header = nullptr;
  if (file == nullptr || (file->file_name = wstr_dup(kHdrHeap, file_name)) == nullptr) {
    s = kHdrNoMemory;
  } else {
    s = find_header(r, &header);
  }
  // The file's window and the HEADER's value go as soon as they are no
  // longer needed, so that while the tree is built only one copy of the
  // header text lives beside it.
  hdrpars_CloseResource(r);
  if (s == VX_OK) {
    vx_hdr_resource *text = nullptr;
    s = resource_open_text(header, plat::wstr_len(header), &text);
    heap_Free(kHdrHeap, header);
    if (s == VX_OK) {
      // Not even the first node: the whole tag list is missing, which the
      // caller sees as a file it cannot use.
      if (read_list(text, 1, &file->tags) != VX_OK) s = kHdrWrongFormat;
      hdrpars_CloseResource(text);
    }
  }
  if (s != VX_OK) {
    hdrpars_DeleteFileStructure(file);
    return frame.fail(s);
  }
  *out = file;
  return VX_OK;
}

extern "C" VX_API vx_status hdrpars_FindTag(vx_hdr_tag *list, const vx_wchar *name,
                                            vx_hdr_tag **out) {
  if (out == nullptr) return VX_OK;
  *out = name == nullptr ? nullptr : find_child(list, name);
  return VX_OK;
}

extern "C" VX_API vx_status hdrpars_DeleteFileStructure(vx_hdr_file *file) {
  if (file == nullptr) return VX_OK;
  heap_Free(kHdrHeap, file->file_name);
  free_tags(file->tags);
  // Entries go last first. A block still mapped is released all the same:
  // the structure owns it, and a refused close would leak its file and
  // windows.
  vx_hdr_data *reversed = nullptr;
  for (vx_hdr_data *e = file->data; e != nullptr;) {
    vx_hdr_data *next = e->next;
    e->next = reversed;
    reversed = e;
    e = next;
  }
  while (reversed != nullptr) {
    vx_hdr_data *next = reversed->next;
    resource_destroy(reversed->resource);
    heap_Free(kHdrHeap, reversed->broker_string);
    heap_Free(kHdrHeap, reversed);
    reversed = next;
  }
  heap_Free(kHdrHeap, file);
  return VX_OK;
}
