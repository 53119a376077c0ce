// The default 8-bit code page: UTF-8, strict in both directions. Text that
// has no faithful form on the other side (an unpaired surrogate; malformed,
// overlong or truncated UTF-8; a surrogate or a value above U+10FFFF encoded
// in UTF-8) fails the whole conversion rather than being altered silently.
// File names use the same code with one difference: a byte that is not part
// of valid UTF-8 travels as the lone surrogate U+DC00 + byte, so any name
// the platform gives can be passed through wide text and back unchanged.
#include <climits>

#include "core/platform/file.h"
#include "core/platform/platform.h"
#include "core/platform/platform_internal.h"

namespace vx::plat {

namespace {

// Collects output units, or only counts them when capacity is 0.
template <typename Unit>
struct Sink {
  Unit *destination;
  int capacity;
  int count = 0;
  bool overflow = false;

  void put(Unit unit) {
    if (count == INT_MAX) {  // a result whose length an int cannot give
      overflow = true;
      return;
    }
    if (capacity > 0) {
      if (count >= capacity) {
        overflow = true;
        return;
      }
      destination[count] = unit;
    }
    ++count;
  }
};

// Length of the source to convert, counting the terminator for -1; negative
// for a length that cannot be used.
template <typename Unit>
int source_units(const Unit *source, int source_length) {
  if (source_length != -1) return source_length;
  int length = 0;
  while (source[length] != 0) {
    if (length == 0x7FFFFFFE) return -1;
    ++length;
  }
  return length + 1;
}

bool arguments_ok(const void *source, int source_length, const void *destination, int capacity) {
  return source != nullptr && source_length >= -1 && capacity >= 0 &&
         (capacity == 0 || destination != nullptr);
}

}  // namespace

int utf8_decode(const unsigned char *bytes, size_t available, uint32_t *code_point) {
  if (available == 0) return 0;
  uint32_t lead = bytes[0];
  int extra;
  uint32_t minimum;
  if (lead < 0x80) {
    extra = 0;
    minimum = 0;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    minimum = 0x10000;
  } else {
    return 0;  // a continuation byte, C0/C1 (always overlong) or F5..FF
  }
  static constexpr uint32_t kLeadMask[4] = {0x7F, 0x1F, 0x0F, 0x07};
  uint32_t c = lead & kLeadMask[extra];
  for (int k = 1; k <= extra; ++k) {
    // A missing byte (truncated sequence) or a terminator stops it here.
    if (static_cast<size_t>(k) >= available) return 0;
    uint32_t next = bytes[k];
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code_point = c;
  return extra + 1;
}

namespace {

// A byte that is not valid UTF-8, in a file name.
constexpr vx_wchar kByteEscape = 0xDC00;

int to_bytes(const vx_wchar *source, int source_length, char *destination, int capacity,
             bool escapes) {
  if (!arguments_ok(source, source_length, destination, capacity)) return 0;
  int length = source_units(source, source_length);
  if (length <= 0) return 0;
  Sink<char> out{destination, capacity};
  for (int i = 0; i < length && !out.overflow; ++i) {
    uint32_t c = source[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= length || source[i + 1] < 0xDC00 || source[i + 1] > 0xDFFF) return 0;
      c = 0x10000 + ((c - 0xD800) << 10) + (source[++i] - 0xDC00u);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      if (!escapes || c < kByteEscape + 0x80 || c > kByteEscape + 0xFF) return 0;
      out.put(static_cast<char>(c - kByteEscape));
      continue;
    }
    if (c < 0x80) {
      out.put(static_cast<char>(c));
    } else if (c < 0x800) {
      out.put(static_cast<char>(0xC0 | (c >> 6)));
      out.put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.put(static_cast<char>(0xE0 | (c >> 12)));
      out.put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.put(static_cast<char>(0xF0 | (c >> 18)));
      out.put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.put(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out.overflow ? 0 : out.count;
}

// What decoding does with a byte that starts no whole sequence.
enum class BadByte {
  kFail,     // the conversion fails
  kEscape,   // U+DC00 + byte, which wide_to_path turns back into the byte
  kReplace,  // U+FFFD, and decoding goes on with the next byte
};

int to_wide(const char *source, int source_length, vx_wchar *destination, int capacity,
            BadByte bad) {
  if (!arguments_ok(source, source_length, destination, capacity)) return 0;
  int length = source_units(source, source_length);
  if (length <= 0) return 0;
  const auto *bytes = reinterpret_cast<const unsigned char *>(source);
  Sink<vx_wchar> out{destination, capacity};
  for (int i = 0; i < length && !out.overflow;) {
    if (bytes[i] < 0x80) {  // the common case, without the decoder
      out.put(bytes[i++]);
      continue;
    }
    uint32_t c;
    int used = utf8_decode(bytes + i, static_cast<size_t>(length - i), &c);
    if (used == 0) {
      if (bad == BadByte::kFail) return 0;
      used = 1;  // bytes below 0x80 always decode, so this one is 0x80..0xFF
      c = bad == BadByte::kEscape ? kByteEscape + bytes[i] : 0xFFFD;
    }
    i += used;
    if (c < 0x10000) {
      out.put(static_cast<vx_wchar>(c));
    } else {
      c -= 0x10000;
      out.put(static_cast<vx_wchar>(0xD800 + (c >> 10)));
      out.put(static_cast<vx_wchar>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out.overflow ? 0 : out.count;
}

}  // namespace

int wide_to_acp(const vx_wchar *source, int source_length, char *destination, int capacity) {
  return to_bytes(source, source_length, destination, capacity, false);
}

int acp_to_wide(const char *source, int source_length, vx_wchar *destination, int capacity) {
  return to_wide(source, source_length, destination, capacity, BadByte::kFail);
}

int acp_to_wide_lossy(const char *source, vx_wchar *destination, int capacity) {
  return to_wide(source, -1, destination, capacity, BadByte::kReplace);
}

int wide_to_path(const vx_wchar *source, int source_length, char *destination, int capacity) {
  return to_bytes(source, source_length, destination, capacity, true);
}

int path_to_wide(const char *source, int source_length, vx_wchar *destination, int capacity) {
  return to_wide(source, source_length, destination, capacity, BadByte::kEscape);
}

}  // namespace vx::plat
