// Fuzz target of the header reader, data blocks and writer: the input is a
// header file. It is read; every data block it names is opened and its bytes
// are mapped piece by piece; the structure is written to a second file and
// read back, which must succeed whenever the write did.
#include <unistd.h>
#include <vxcom/vxhdrpars.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/text.h"

namespace {

const std::string &scratch(const char *suffix) {
  static std::string in = "/tmp/hdrpars_fuzz." + std::to_string(getpid()) + ".in.hdr";
  static std::string out = "/tmp/hdrpars_fuzz." + std::to_string(getpid()) + ".out.hdr";
  return suffix[0] == 'i' ? in : out;
}

void map_all(vx_hdr_data *data) {
  const void *held = nullptr;
  for (uint32_t offset = 0; offset < data->size;) {
    const void *p = nullptr;
    uint32_t length = 0;
    if (hdrpars_DataMap(data->resource, offset, 4096, &p, &length) != 0) break;
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < length; i += 512) sink = sink + static_cast<const uint8_t *>(p)[i];
    // Keep one mapping outstanding across the next so windows get retired.
    if (held != nullptr) hdrpars_DataUnMap(data->resource, held);
    held = p;
    if (length == 0) break;
    offset += length;
  }
  if (held != nullptr) hdrpars_DataUnMap(data->resource, held);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const std::string &in = scratch("in"), &out = scratch("out");
  FILE *f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(bytes, 1, size, f);
  std::fclose(f);

  std::u16string name = vx::test::utf16(in);
  vx_hdr_file *file = nullptr;
  if (hdrpars_ReadFileHeader(name.c_str(), &file) == 0) {
    for (vx_hdr_tag *t = file->tags; t != nullptr; t = t->next) {
      vx_hdr_tag *broker = nullptr;
      if (std::u16string(t->name) != u"DATABLOCK") continue;
      hdrpars_FindTag(t->children, u"BROKERSTRING", &broker);
      vx_hdr_data *data = nullptr;
      if (broker != nullptr && hdrpars_OpenData(broker->value, file, &data) == 0) map_all(data);
    }
    hdrpars_DeleteFileStructure(file);
  }
  // Again, now writing the structure to a second file and reading that back.
  if (hdrpars_ReadFileHeader(name.c_str(), &file) == 0) {
    for (vx_hdr_tag *t = file->tags; t != nullptr; t = t->next) {
      vx_hdr_tag *broker = nullptr;
      vx_hdr_data *data = nullptr;
      if (std::u16string(t->name) != u"DATABLOCK") continue;
      hdrpars_FindTag(t->children, u"BROKERSTRING", &broker);
      if (broker != nullptr) hdrpars_OpenData(broker->value, file, &data);
    }
    std::u16string out_name = vx::test::utf16(out);
    vx_wchar *original = file->file_name;
    file->file_name = out_name.data();
    vx_status written = hdrpars_WriteFile(file);
    file->file_name = original;
    hdrpars_DeleteFileStructure(file);
    if (written == 0) {
      vx_hdr_file *back = nullptr;
      if (hdrpars_ReadFileHeader(out_name.c_str(), &back) != 0) std::abort();
      hdrpars_DeleteFileStructure(back);
    }
  }
  unlink(out.c_str());
  unlink(in.c_str());  // a replay under CTest leaves nothing in /tmp
  return 0;
}
