// The UTF-16 printf-style formatter behind trace records and status lines.
// It follows the C rules for flags, width, precision and the integer
// conversions, with the wide-formatting reading of strings: %s / %ls take
// UTF-16 text, %hs / %S 8-bit text.
//
// Choices where the C rules leave room or do not apply:
//  - %p prints as glibc does: "0x" and lower-case hex digits, "(nil)" for
//    null, so trace lines read the same as the host's own diagnostics.
//  - A null string prints as "(null)", to which precision and width apply
//    as to any string.
//  - 8-bit text is UTF-8; a byte that does not start a whole sequence prints
//    as U+FFFD (one per byte) so that a record is never lost over one bad
//    byte. %hc of a byte above 0x7F, never a whole character, is U+FFFD too.
//  - Width and precision of strings count UTF-16 units of the output, and a
//    precision never ends the text inside a surrogate pair (half a pair
//    would make the whole record unconvertible later).
//  - The 0 flag pads numbers only; strings and characters pad with spaces.
//  - Floating point (%f %F %e %E %g %G %a %A, also with l, which C lets
//    through) prints the digits std::to_chars gives: correctly rounded from
//    the exact binary value, ties to even, as the C library does in its
//    default rounding mode. Infinity and NaN print as "inf" and "nan" ("INF",
//    "NAN" upper-case) with their sign; the 0 flag does not pad them. long
//    double (L) is not taken: nothing in the library passes one.
//  - Anything else (%n, a missing conversion, a modifier a conversion cannot
//    take) makes the format unreadable: the result is -1.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/platform/platform.h"
#include "core/platform/platform_internal.h"

namespace vx::plat {

namespace {

struct Output {
  vx_wchar *buffer;
  size_t capacity;
  size_t length = 0;  // of the whole result, also past the capacity

  void put(vx_wchar unit) {
    if (length + 1 < capacity) buffer[length] = unit;
    ++length;
  }

  void repeat(vx_wchar unit, size_t count) {
    for (; count > 0 && length + 1 < capacity; --count) buffer[length++] = unit;
    length += count;  // the part that does not fit is only counted
  }

  void put_ascii(const char *text, size_t count) {
    for (size_t i = 0; i < count; ++i) put(static_cast<vx_wchar>(text[i]));
  }

  void terminate() {
    if (capacity > 0) buffer[length < capacity ? length : capacity - 1] = 0;
  }
};

enum class Size { kDefault, kShort, kLong, kLongLong, kSizeT };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // none
  Size size = Size::kDefault;
};

size_t padding(const Spec &spec, size_t content) {
  size_t width = static_cast<size_t>(spec.width);
  return width > content ? width - content : 0;
}

void emit_integer(Output &out, const Spec &spec, unsigned long long magnitude, bool negative,
                  bool is_signed, unsigned base, bool upper) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  const char *digit_set = upper ? kUpper : kLower;
  char digits[24];  // 22 octal digits hold 64 bits
  size_t count = 0;
  for (unsigned long long v = magnitude; v != 0; v /= base) digits[count++] = digit_set[v % base];
  if (magnitude == 0 && spec.precision != 0) digits[count++] = '0';

  char sign = 0;
  if (negative) {
    sign = '-';
  } else if (is_signed && spec.plus) {
    sign = '+';
  } else if (is_signed && spec.space) {
    sign = ' ';
  }
  const char *prefix = "";
  if (spec.alternate && base == 16 && magnitude != 0) prefix = upper ? "0X" : "0x";
  size_t prefix_length = strlen(prefix);

  size_t zeros = spec.precision > static_cast<int>(count) ? spec.precision - count : 0;
  // "#" with octal makes sure the number starts with a 0 digit.
  if (spec.alternate && base == 8 && zeros == 0 && (count == 0 || digits[count - 1] != '0')) {
    zeros = 1;
  }
  size_t body = (sign != 0 ? 1 : 0) + prefix_length + zeros + count;
  if (spec.zero && !spec.left && spec.precision < 0) {
    zeros += padding(spec, body);
    body = static_cast<size_t>(spec.width) > body ? spec.width : body;
  }
  size_t pad = padding(spec, body);
  if (!spec.left) out.repeat(u' ', pad);
  if (sign != 0) out.put(static_cast<vx_wchar>(sign));
  out.put_ascii(prefix, prefix_length);
  out.repeat(u'0', zeros);
  while (count > 0) out.put(static_cast<vx_wchar>(digits[--count]));
  if (spec.left) out.repeat(u' ', pad);
}

// ---- floating point ----------------------------------------------------------

// Past these precisions every further digit of a double is 0: its exact value
// is a multiple of 2^-1074 (at most 1074 decimal places, at most 767
// significant digits), and 13 hex digits hold its fraction. The digits are
// asked for up to the limit and the zeros after it are added, so a scratch
// buffer of fixed size holds any request.
constexpr int kMaxFixedDigits = 1074;
constexpr int kMaxScientificDigits = 800;
constexpr int kMaxHexDigits = 13;

struct FloatText {
  char text[1408];  // 309 integer digits, the point, 1074 places, and margin
  size_t length = 0;
  int trailing_zeros = 0;  // precision past the limit, added before the exponent
  size_t exponent_at = 0;  // where "e"/"p" starts (length when there is none)
};

void float_digits(FloatText &t, double magnitude, std::chars_format form, int precision,
                  int limit) {
  t.trailing_zeros = precision > limit ? precision - limit : 0;
  std::to_chars_result r = precision < 0
                               ? std::to_chars(t.text, t.text + sizeof t.text, magnitude, form)
                               : std::to_chars(t.text, t.text + sizeof t.text, magnitude, form,
                                               precision > limit ? limit : precision);
  t.length = static_cast<size_t>(r.ptr - t.text);
  const char *mark = static_cast<const char *>(
      std::memchr(t.text, form == std::chars_format::hex ? 'p' : 'e', t.length));
  t.exponent_at = mark != nullptr ? static_cast<size_t>(mark - t.text) : t.length;
}

bool has_point(const FloatText &t) { return std::memchr(t.text, '.', t.exponent_at) != nullptr; }

// Inserts at the exponent (or the end) a point, for "#" on a number that has
// none.
void add_point(FloatText &t) {
  std::memmove(t.text + t.exponent_at + 1, t.text + t.exponent_at, t.length - t.exponent_at);
  t.text[t.exponent_at] = '.';
  ++t.exponent_at;
  ++t.length;
}

// %g without "#": drops the zeros at the end of the fraction, and the point
// when nothing is left after it.
void strip_zeros(FloatText &t) {
  if (!has_point(t)) return;
  t.trailing_zeros = 0;
  size_t end = t.exponent_at;
  while (t.text[end - 1] == '0') --end;
  if (t.text[end - 1] == '.') --end;
  std::memmove(t.text + end, t.text + t.exponent_at, t.length - t.exponent_at);
  t.length -= t.exponent_at - end;
  t.exponent_at = end;
}

// The decimal exponent of magnitude once rounded to significant digits.
int rounded_exponent(double magnitude, int significant) {
  if (magnitude == 0) return 0;
  FloatText t;
  float_digits(t, magnitude, std::chars_format::scientific, significant - 1, kMaxScientificDigits);
  int exponent = 0;
  std::from_chars(t.text + t.exponent_at + 1 + (t.text[t.exponent_at + 1] == '+' ? 1 : 0),
                  t.text + t.length, exponent);
  return exponent;
}

void emit_float(Output &out, const Spec &spec, double value, vx_wchar conversion) {
  const bool upper = conversion >= u'A' && conversion <= u'Z';
  const vx_wchar lower = upper ? static_cast<vx_wchar>(conversion - u'A' + u'a') : conversion;
  char sign = 0;
  if (std::signbit(value)) {
    sign = '-';
  } else if (spec.plus) {
    sign = '+';
  } else if (spec.space) {
    sign = ' ';
  }
  const double magnitude = std::fabs(value);
  const char *prefix = "";
  FloatText t;
  bool numeric = std::isfinite(value);
  if (!numeric) {
    std::memcpy(t.text, std::isnan(value) ? "nan" : "inf", 3);
    t.length = t.exponent_at = 3;
  } else if (lower == u'f') {
    float_digits(t, magnitude, std::chars_format::fixed, spec.precision < 0 ? 6 : spec.precision,
                 kMaxFixedDigits);
  } else if (lower == u'e') {
    float_digits(t, magnitude, std::chars_format::scientific,
                 spec.precision < 0 ? 6 : spec.precision, kMaxScientificDigits);
  } else if (lower == u'g') {
    // The style of %e when the exponent (after rounding to the precision's
    // significant digits) is below -4 or not below the precision, else %f.
    const int significant = spec.precision < 0 ? 6 : spec.precision == 0 ? 1 : spec.precision;
    const int exponent = rounded_exponent(magnitude, significant);
    if (exponent < -4 || exponent >= significant) {
      float_digits(t, magnitude, std::chars_format::scientific, significant - 1,
                   kMaxScientificDigits);
    } else {
      float_digits(t, magnitude, std::chars_format::fixed, significant - 1 - exponent,
                   kMaxFixedDigits);
    }
    if (!spec.alternate) strip_zeros(t);
  } else {
    prefix = upper ? "0X" : "0x";
    float_digits(t, magnitude, std::chars_format::hex, spec.precision, kMaxHexDigits);
  }
  if (numeric && spec.alternate && !has_point(t)) add_point(t);
  if (upper) {
    for (size_t i = 0; i < t.length; ++i) {
      if (t.text[i] >= 'a' && t.text[i] <= 'z')
        t.text[i] = static_cast<char>(t.text[i] - 'a' + 'A');
    }
  }

  const size_t prefix_length = strlen(prefix);
  size_t body = (sign != 0 ? 1 : 0) + prefix_length + t.length + t.trailing_zeros;
  size_t zeros = 0;
  if (numeric && spec.zero && !spec.left) zeros = padding(spec, body);
  size_t pad = padding(spec, body + zeros);
  if (!spec.left) out.repeat(u' ', pad);
  if (sign != 0) out.put(static_cast<vx_wchar>(sign));
  out.put_ascii(prefix, prefix_length);
  out.repeat(u'0', zeros);
  out.put_ascii(t.text, t.exponent_at);
  out.repeat(u'0', static_cast<size_t>(t.trailing_zeros));
  out.put_ascii(t.text + t.exponent_at, t.length - t.exponent_at);
  if (spec.left) out.repeat(u' ', pad);
}

bool is_high_surrogate(vx_wchar unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

void emit_wide(Output &out, const Spec &spec, const vx_wchar *text) {
  if (text == nullptr) text = u"(null)";
  size_t count = 0;
  if (spec.precision < 0) {
    while (text[count] != 0) ++count;
  } else {
    // With a precision the text need not be terminated: read no further.
    size_t limit = static_cast<size_t>(spec.precision);
    while (count < limit && text[count] != 0) ++count;
    if (count == limit && count > 0 && is_high_surrogate(text[count - 1])) --count;
  }
  size_t pad = padding(spec, count);
  if (!spec.left) out.repeat(u' ', pad);
  for (size_t i = 0; i < count; ++i) out.put(text[i]);
  if (spec.left) out.repeat(u' ', pad);
}

// Walks 8-bit (UTF-8) text, emitting when out is given; returns the number
// of UTF-16 units it stands for within the precision.
size_t walk_narrow(const unsigned char *text, int precision, Output *out) {
  size_t units = 0;
  const size_t limit = precision < 0 ? SIZE_MAX : static_cast<size_t>(precision);
  while (*text != 0) {
    uint32_t c = 0xFFFD;
    int used = utf8_decode(text, SIZE_MAX, &c);
    if (used == 0) {
      c = 0xFFFD;
      used = 1;
    }
    size_t needed = c >= 0x10000 ? 2 : 1;
    if (limit - units < needed) break;
    if (out != nullptr) {
      if (needed == 2) {
        out->put(static_cast<vx_wchar>(0xD800 + ((c - 0x10000) >> 10)));
        out->put(static_cast<vx_wchar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        out->put(static_cast<vx_wchar>(c));
      }
    }
    units += needed;
    text += used;
  }
  return units;
}

void emit_narrow(Output &out, const Spec &spec, const char *text) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text != nullptr ? text : "(null)");
  size_t pad = padding(spec, walk_narrow(bytes, spec.precision, nullptr));
  if (!spec.left) out.repeat(u' ', pad);
  walk_narrow(bytes, spec.precision, &out);
  if (spec.left) out.repeat(u' ', pad);
}

void emit_unit(Output &out, const Spec &spec, vx_wchar unit) {
  size_t pad = padding(spec, 1);
  if (!spec.left) out.repeat(u' ', pad);
  out.put(unit);
  if (spec.left) out.repeat(u' ', pad);
}

// Reads a decimal number of a width or precision; false when it overflows.
bool read_number(const vx_wchar *&f, int *value) {
  long long n = 0;
  while (*f >= u'0' && *f <= u'9') {
    n = n * 10 + (*f++ - u'0');
    if (n > INT_MAX) return false;
  }
  *value = static_cast<int>(n);
  return true;
}

bool is_digit(vx_wchar unit) { return unit >= u'0' && unit <= u'9'; }

}  // namespace

int wide_vformat(vx_wchar *buffer, size_t capacity, const vx_wchar *format, va_list args) {
  Output out{buffer, buffer != nullptr ? capacity : 0};
  if (format == nullptr) {
    out.terminate();
    return -1;
  }
  bool readable = true;
  for (const vx_wchar *f = format; *f != 0 && readable;) {
    if (*f != u'%') {
      out.put(*f++);
      continue;
    }
    ++f;
    Spec spec;
    for (;; ++f) {
      if (*f == u'-') {
        spec.left = true;
      } else if (*f == u'+') {
        spec.plus = true;
      } else if (*f == u' ') {
        spec.space = true;
      } else if (*f == u'#') {
        spec.alternate = true;
      } else if (*f == u'0') {
        spec.zero = true;
      } else {
        break;
      }
    }
    if (*f == u'*') {
      ++f;
      int width = va_arg(args, int);
      if (width == INT_MIN) {
        readable = false;
        break;
      }
      if (width < 0) {
        spec.left = true;  // a negative width argument means left alignment
        width = -width;
      }
      spec.width = width;
    } else if (is_digit(*f) && !read_number(f, &spec.width)) {
      readable = false;
      break;
    }
    if (*f == u'.') {
      ++f;
      if (*f == u'*') {
        ++f;
        int precision = va_arg(args, int);
        spec.precision = precision < 0 ? -1 : precision;  // negative: as if none
      } else if (!read_number(f, &spec.precision)) {
        readable = false;
        break;
      }
    }
    if (*f == u'h') {
      spec.size = Size::kShort;
      ++f;
    } else if (*f == u'l') {
      ++f;
      spec.size = Size::kLong;
      if (*f == u'l') {
        spec.size = Size::kLongLong;
        ++f;
      }
    } else if (*f == u'z') {
      spec.size = Size::kSizeT;
      ++f;
    }
    const vx_wchar conversion = *f;
    if (conversion != 0) ++f;
    const bool wide_size = spec.size == Size::kLongLong || spec.size == Size::kSizeT;
    switch (conversion) {
      case u'd':
      case u'i': {
        long long value;
        switch (spec.size) {
          case Size::kShort:
            value = static_cast<short>(va_arg(args, int));
            break;
          case Size::kLong:
            value = va_arg(args, long);
            break;
          case Size::kLongLong:
            value = va_arg(args, long long);
            break;
          case Size::kSizeT:
            value = va_arg(args, ptrdiff_t);  // the signed type of size_t's width
            break;
          default:
            value = va_arg(args, int);
            break;
        }
        // The magnitude is taken in unsigned arithmetic so LLONG_MIN is fine.
        unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        emit_integer(out, spec, magnitude, value < 0, true, 10, false);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        unsigned long long value;
        switch (spec.size) {
          case Size::kShort:
            value = static_cast<unsigned short>(va_arg(args, unsigned));
            break;
          case Size::kLong:
            value = va_arg(args, unsigned long);
            break;
          case Size::kLongLong:
            value = va_arg(args, unsigned long long);
            break;
          case Size::kSizeT:
            value = va_arg(args, size_t);
            break;
          default:
            value = va_arg(args, unsigned);
            break;
        }
        unsigned base = conversion == u'u' ? 10 : conversion == u'o' ? 8 : 16;
        emit_integer(out, spec, value, false, false, base, conversion == u'X');
        break;
      }
      case u'p': {
        if (spec.size != Size::kDefault) {
          readable = false;
          break;
        }
        const void *pointer = va_arg(args, const void *);
        if (pointer == nullptr) {
          Spec text = spec;
          text.precision = -1;
          emit_narrow(out, text, "(nil)");
        } else {
          Spec number = spec;
          number.alternate = true;
          emit_integer(out, number, reinterpret_cast<uintptr_t>(pointer), false, false, 16, false);
        }
        break;
      }
      case u'c': {
        if (wide_size) {
          readable = false;
          break;
        }
        int value = va_arg(args, int);
        if (spec.size == Size::kShort) {
          auto byte = static_cast<unsigned char>(value);
          emit_unit(out, spec, byte < 0x80 ? byte : 0xFFFD);
        } else {
          emit_unit(out, spec, static_cast<vx_wchar>(value));
        }
        break;
      }
      case u's':
      case u'S': {
        if (wide_size) {
          readable = false;
          break;
        }
        // h and l say the width of the text outright; without one, %s is
        // UTF-16 and %S 8-bit.
        bool narrow = spec.size == Size::kShort || (conversion == u'S' && spec.size != Size::kLong);
        if (narrow) {
          emit_narrow(out, spec, va_arg(args, const char *));
        } else {
          emit_wide(out, spec, va_arg(args, const vx_wchar *));
        }
        break;
      }
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        if (spec.size != Size::kDefault && spec.size != Size::kLong) {
          readable = false;
          break;
        }
        emit_float(out, spec, va_arg(args, double), conversion);
        break;
      case u'%':
        out.put(u'%');
        break;
      default:
        readable = false;  // unknown conversion, or the format ends after "%"
        break;
    }
  }
  out.terminate();
  if (!readable || out.length > static_cast<size_t>(INT_MAX)) return -1;
  return static_cast<int>(out.length);
}

int wide_format(vx_wchar *buffer, size_t capacity, const vx_wchar *format, ...) {
  va_list args;
  va_start(args, format);
  int length = wide_vformat(buffer, capacity, format, args);
  va_end(args);
  return length;
}

}  // namespace vx::plat
