// The scrambled header mode: "_QRN", the image size, then every later byte
// shifted by a running 8-bit key.
#include <cstring>

#include "core/edct/image.h"
#include "core/edct/image_bytes.h"

namespace vx {

void image_scramble(unsigned char *bytes, uint32_t count, bool undo) {
  unsigned char key = kScrambleStart;
  for (uint32_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<unsigned char>(undo ? bytes[i] - key : bytes[i] + key);
    key = static_cast<unsigned char>(key + kScrambleStep);
  }
}

vx_status edct_UnscrambleImage(void **image, uint32_t *scrambled) {
  if (scrambled != nullptr) *scrambled = 0;
  if (image == nullptr || *image == nullptr) return VX_OK;
  auto *bytes = static_cast<unsigned char *>(*image);
  if (std::memcmp(bytes, kImageMagic, sizeof kImageMagic) != 0) return VX_OK;
  const uint32_t size = load_u32(bytes + 4);
  // The size word is all that bounds the unscrambling, and the image has no
  // other length. Before anything is changed, the top record is unscrambled
  // in a copy and must agree with it (a known version, reserved 0, body size
  // = size - 8); otherwise the buffer is left alone and the open refuses the
  // image, instead of rewriting bytes past its end.
  if (size < kImageHeaderSize + kImageTopSize) return VX_OK;
  unsigned char top[kImageTopSize];
  std::memcpy(top, bytes + kImageHeaderSize, sizeof top);
  image_scramble(top, sizeof top, true);
  if (!image_version_known(load_word(top, kTopVersion)) || load_word(top, kTopReserved) != 0 ||
      load_word(top, kTopBodySize) != size - kImageHeaderSize) {
    return VX_OK;
  }
  image_scramble(bytes + kImageHeaderSize, size - kImageHeaderSize, true);
  *image = bytes + kImageHeaderSize;
  if (scrambled != nullptr) *scrambled = 1;
  return VX_OK;
}

void edct_RescrambleImage(void *image) {
  auto *bytes = static_cast<unsigned char *>(image) - kImageHeaderSize;
  image_scramble(bytes + kImageHeaderSize, load_u32(bytes + 4) - kImageHeaderSize, false);
}

}  // namespace vx
