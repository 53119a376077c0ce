// Writes the archive images the vxtool dict test reads, through the library's
// own writer: write_dict_images DIR makes DIR/first.img (plain),
// DIR/second.img (scrambled) and DIR/emptied.img (whose first sub-dictionary
// lost all its keys before archiving).
#include <vxcom/vxedct.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Adds one entry under the key. The entry's byte count comes from data.size(), so zero bytes
// inside the data count too; language and model stay null unless given.
bool add(vx_handle dct, const char16_t *key, uint32_t content, uint32_t representation,
         const std::string &data, const char *language = nullptr,
         const unsigned char *model = nullptr) {
  vx_edct_entry e{content, representation, 0,           language,
                  model,   nullptr,        data.data(), static_cast<uint32_t>(data.size())};
  return edct_DctAddEntry(dct, key, &e, 1) == VX_OK;
}

// Archives in two passes: the call with a null buffer only yields the size, the second fills a
// buffer of that size. Mode 0 gives the plain image, 1 the scrambled one.
bool write(vx_handle dct, const std::string &path, uint32_t mode) {
  uint32_t size = 0;
  if (edct_DctArchive(dct, nullptr, &size, 0, mode) != VX_OK) return false;
  std::vector<unsigned char> image(size);
  if (edct_DctArchive(dct, image.data(), &size, 0, mode) != VX_OK) return false;
  FILE *out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(image.data(), 1, size, out) == size;
  // fclose runs first, so the file is closed even after a short write, and a failure to flush
  // buffered bytes also counts as an error.
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_dict_images DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  vx_handle first, second, emptied;
  if (edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &first) != VX_OK ||
      edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &second) != VX_OK ||
      edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &emptied) != VX_OK) {
    return 1;
  }
  vx_edct_info info{u"Demo", u"two sub-dictionaries", u"UTF-8", 0, 0, 0};
  // The bytes after the first two are zero.
  unsigned char model[EDCT_MODEL_SIZE] = {0xAB, 0x01};
  // The && chain runs in order and stops at the first failure. Binary data with zero bytes needs
  // an explicit length: "house\0home\0\0" is 5+1+4+1+1 = 12 bytes, where a plain C string would
  // end after "house". In emptied, "gone" is the only user-words key, so removing it before the
  // write leaves that content type without keys while "kept" remains.
  bool ok = edct_DctSetInfo(first, &info) == VX_OK &&
            add(first, u"haus", EDCT_CONTENT_USERWORDS, EDCT_REPR_BINARY, "Haus", "de") &&
            add(first, u"haus", EDCT_CONTENT_USERWORDS, EDCT_REPR_BINARY,
                std::string("\x00\x01\xFF", 3), "de") &&
            add(first, u"baum", EDCT_CONTENT_USERWORDS, EDCT_REPR_BINARY, "Baum", "de") &&
            add(first, u"zug", EDCT_CONTENT_ORTHOGRAPHIC, EDCT_REPR_SZ_STRING,
                std::string("Zug\0", 4), nullptr, model) &&
            add(second, u"haus", EDCT_CONTENT_USERWORDS, EDCT_REPR_SZZ_STRING,
                std::string("house\0home\0\0", 12)) &&
            add(second, u"only", EDCT_CONTENT_USERWORDS, EDCT_REPR_BINARY, "second") &&
            write(first, dir + "/first.img", 0) && write(second, dir + "/second.img", 1) &&
            add(emptied, u"gone", EDCT_CONTENT_USERWORDS, EDCT_REPR_BINARY, "x") &&
            add(emptied, u"kept", EDCT_CONTENT_ORTHOGRAPHIC, EDCT_REPR_BINARY, "y") &&
            edct_DctRemoveEntry(emptied, u"gone") == VX_OK &&
            write(emptied, dir + "/emptied.img", 0);
  // Reached only with all three dictionaries open, whether or not the chain succeeded.
  edct_DctClose(first);
  edct_DctClose(second);
  edct_DctClose(emptied);
  return ok ? 0 : 1;
}
