// edct_DctWriteStream: a dictionary as its sectioned text form, walked with an
// iterator and pushed to the caller's write callback in blocks of 1024 bytes.
//
// The writer writes only what edct_DctReadStream reads back as the same
// dictionary. An entry or attribute the text form cannot carry is refused with
// 0x801E0005 instead of being written so that it reads back as something else:
// an empty key, string or list, 0 data bytes, a carriage return anywhere in a
// text (the reader drops them), a key "[SubHeader]" (it would end the data
// section), a line feed in an unquoted text, blanks at the ends of a value the
// reader trims, list items the "//" separators cannot tell apart, a Model whose
// bytes after its end are not the blanks the reader fills in, and, where the
// text passes through the dictionaries' UTF-8, bytes that do not come back
// unchanged from it. Keys and strings that hold a tab or a line feed are
// quoted like those with a blank, so that the reader keeps them.
//
// Two more choices keep the round trip: the header's Name, Description and
// CharacterSet are written before the character set applies (the reader reads
// the header section in UTF-8 too), and Language, Model and Engine are written
// as text in the stream's character set (the reader decodes them as text).
#include <vxcom/vxdebug.h>

#include "core/dctstrm/dctstrm_internal.h"
#include "core/edct/dct_frame.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx::dctstrm {
namespace {

bool has_unit(const vx_wchar *text, vx_wchar c) {
  for (; *text != 0; ++text) {
    if (*text == c) return true;
  }
  return false;
}

bool is_blank_or_tab(uint32_t c) { return c == ' ' || c == '\t'; }

struct TextScan;

class Writer {
 public:
  Writer(vx_handle handle, EdctDct *dct, vx_edct_write_callback write, uint32_t format, void *user,
         CallFrame &trace)
      : handle_(handle),
        dct_(dct),
        heap_(edct_heap(dct)),
        write_(write),
        user_(user),
        wide_stream_(format == kFormatUtf16Le || format == kFormatUtf16Be),
        charset_(dct->resource, trace),
        out_(heap_),
        quoted_wide_(heap_),
        quoted_bytes_(heap_),
        units_(heap_),
        check_(heap_) {}
  ~Writer() {
    if (block_ != nullptr) heap_Free(heap_, block_);
  }

  vx_status run();

 private:
  // ---- block output ----
  vx_status put(const void *bytes, size_t count) {
    if (count <= kBlockSize - used_) {
      if (count != 0) std::memcpy(block_ + used_, bytes, count);
      used_ += static_cast<uint32_t>(count);
      return VX_OK;
    }
    return put_across(static_cast<const unsigned char *>(bytes), count);
  }
  vx_status put_across(const unsigned char *from, size_t count);
  vx_status flush(uint32_t count);
  vx_status put_wide(const vx_wchar *text, size_t length);
  vx_status put_wide(const vx_wchar *text) { return put_wide(text, plat::wstr_len(text)); }
  vx_status put_bytes(const char *bytes, size_t count) {
    return wide_stream_ ? put_decoded(bytes, count) : put(bytes, count);
  }
  vx_status put_decoded(const char *bytes, size_t count);
  vx_status put_ascii(const char *text) { return put_bytes(text, std::strlen(text)); }
  vx_status crlf() { return put_bytes("\r\n", 2); }
  vx_status put_text_bytes(const char *bytes, size_t count);
  vx_status put_quoted(const char *text, size_t n, const TextScan &scan);

  // ---- checks ----
  vx_status check_utf8(const char *bytes, size_t count);
  static vx_status check_value(const vx_wchar *text);
  static vx_status check_text(const char *bytes, size_t count, bool end_trimmed = true);

  // ---- items ----
  vx_status write_header(vx_edct_info &info);
  vx_status write_sub_header(const vx_edct_entry &entry);
  vx_status write_key(const vx_wchar *key);
  vx_status write_data(const vx_edct_entry &entry);
  vx_status write_list(const vx_edct_entry &entry);
  vx_status write_hex(const vx_edct_entry &entry);
  vx_status write_items();

  vx_handle handle_;
  EdctDct *dct_;
  vx_heap heap_;
  vx_edct_write_callback write_;
  void *user_;
  bool wide_stream_;
  Charset charset_;
  unsigned char *block_ = nullptr;
  uint32_t used_ = 0;
  bool callback_failed_ = false;

  Bytes out_;           // a wide item converted to bytes
  Wide quoted_wide_;    // a quoted wide text
  Bytes quoted_bytes_;  // a quoted byte text
  Wide units_;          // a byte item decoded to UTF-16
  Bytes check_;         // the same encoded again, for the round-trip check
};

// ---- block output --------------------------------------------------------------------------

vx_status Writer::flush(uint32_t count) {
  int32_t result = write_(user_, block_, count);
  dct_->callback_result = result;
  used_ = 0;
  if (result != 0) {
    callback_failed_ = true;
    return kEdctWriteCallbackError;
  }
  return VX_OK;
}

// Appends to the block; a full block goes to the callback only when more
// output follows, so that the last call always carries 1 to 1024 bytes.
// put() itself copies what fits; this is the rest of it, for output that
// fills the block.
vx_status Writer::put_across(const unsigned char *from, size_t count) {
  while (count != 0) {
    if (used_ == kBlockSize) {
      vx_status status = flush(kBlockSize);
      if (failed(status)) return status;
    }
    size_t room = kBlockSize - used_;
    size_t n = count < room ? count : room;
    std::memcpy(block_ + used_, from, n);
    used_ += static_cast<uint32_t>(n);
    from += n;
    count -= n;
  }
  return VX_OK;
}

// A wide item: UTF-16 units in the host's order, or bytes in the active
// character set.
vx_status Writer::put_wide(const vx_wchar *text, size_t length) {
  if (wide_stream_) return put(text, length * sizeof(vx_wchar));
  out_.clear();
  vx_status status = charset_.to_bytes(text, out_);
  if (failed(status)) return status;
  return put(out_.data(), out_.size());
}

// A byte item in a UTF-16 stream: decoded from UTF-8 (put_bytes() writes it
// as it is stored in a byte-oriented one).
vx_status Writer::put_decoded(const char *bytes, size_t count) {
  check_.clear();
  if (!check_.append(bytes, count) || !check_.push(0)) return kEdctNoMemory;
  units_.clear();
  vx_wchar *at = units_.extend(utf8_wide_length(check_.data()));
  if (at == nullptr) return kEdctNoMemory;
  uint32_t units = utf8_to_wide(check_.data(), at);
  return put(at, (units - 1) * sizeof(vx_wchar));
}

// A text stored as UTF-8 bytes (Language, Model, Engine), written in the
// stream's character set.
vx_status Writer::put_text_bytes(const char *bytes, size_t count) {
  if (wide_stream_ || !charset_.converts()) return put_bytes(bytes, count);
  check_.clear();
  if (!check_.append(bytes, count) || !check_.push(0)) return kEdctNoMemory;
  units_.clear();
  vx_wchar *at = units_.extend(utf8_wide_length(check_.data()));
  if (at == nullptr) return kEdctNoMemory;
  uint32_t units = utf8_to_wide(check_.data(), at);
  return put_wide(at, units - 1);
}

// ---- checks -----------------------------------------------------------------------------------

// Bytes that pass through the dictionaries' UTF-8 on their way (decoded here,
// encoded again by the reader) must come back unchanged.
vx_status Writer::check_utf8(const char *bytes, size_t count) {
  if (std::memchr(bytes, 0, count) != nullptr) return kEdctInvalidData;
  check_.clear();
  if (!check_.append(bytes, count) || !check_.push(0)) return kEdctNoMemory;
  units_.clear();
  vx_wchar *at = units_.extend(utf8_wide_length(check_.data()));
  if (at == nullptr) return kEdctNoMemory;
  utf8_to_wide(check_.data(), at);
  check_.clear();
  char *again = check_.extend(utf8_size(at));
  if (again == nullptr) return kEdctNoMemory;
  uint32_t size = wide_to_utf8(at, again) - 1;
  if (size != count || std::memcmp(again, bytes, count) != 0) return kEdctInvalidData;
  return VX_OK;
}

// A section value: one line, nothing the reader would trim.
vx_status Writer::check_value(const vx_wchar *text) {
  size_t n = plat::wstr_len(text);
  if (n == 0 || has_unit(text, u'\n') || has_unit(text, u'\r')) return kEdctInvalidData;
  if (is_blank_or_tab(text[0]) || is_blank_or_tab(text[n - 1])) return kEdctInvalidData;
  return VX_OK;
}

// A byte text that stands unquoted on a line: no line end and nothing
// trimmed at its end. Whether it passes through UTF-8 is the caller's check.
vx_status Writer::check_text(const char *bytes, size_t count, bool end_trimmed) {
  if (count == 0) return kEdctInvalidData;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n' || bytes[i] == '\r') return kEdctInvalidData;
  }
  if (end_trimmed && is_blank_or_tab(static_cast<unsigned char>(bytes[count - 1]))) {
    return kEdctInvalidData;
  }
  return VX_OK;
}

// ---- quoting ------------------------------------------------------------------------------------

// Encloses text in quotes when it holds a blank, a tab or a line feed, and
// escapes every quote and backslash. Works for both widths.
template <class T>
bool quote(const T *text, size_t n, HeapBuffer<T> &out) {
  out.clear();
  bool enclose = false;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n') enclose = true;
  }
  if (enclose && !out.push('"')) return false;
  for (size_t i = 0; i < n; ++i) {
    if ((text[i] == '"' || text[i] == '\\') && !out.push('\\')) return false;
    if (!out.push(text[i])) return false;
  }
  return !enclose || out.push('"');
}

enum : uint8_t { kEncloses = 1, kEscaped = 2, kZero = 4, kCarriageReturn = 8, kNotAscii = 16 };

// The kinds above of every unit below 256 (a byte, or the start of UTF-16).
constexpr struct UnitKinds {
  uint8_t of[256] = {};
  constexpr UnitKinds() {
    for (int c = 128; c < 256; ++c) of[c] = kNotAscii;
    const struct {
      unsigned char c;
      uint8_t kind;
    } kinds[] = {{' ', kEncloses}, {'\t', kEncloses},       {'\n', kEncloses}, {'"', kEscaped},
                 {'\\', kEscaped}, {'\r', kCarriageReturn}, {0, kZero}};
    for (const auto &k : kinds) of[k.c] = k.kind;
  }
} kUnitKinds;

inline unsigned kind_of(char c) { return kUnitKinds.of[static_cast<unsigned char>(c)]; }
inline unsigned kind_of(vx_wchar c) { return c < 128 ? kUnitKinds.of[c] : unsigned{kNotAscii}; }

// What quote() and the checks must know of a text before it is written: the
// kinds of unit it holds (whether it is enclosed in quotes, holds a 0, a
// carriage return, anything but ASCII) and how many quotes and backslashes
// it escapes.
struct TextScan {
  unsigned seen = 0;
  size_t escapes = 0;
  bool has(unsigned kind) const { return (seen & kind) != 0; }
  size_t extra() const { return escapes + (has(kEncloses) ? 2 : 0); }  // units quote() adds
};

// One pass over the text, and one more to count the escapes of a text that
// has any.
template <class T>
TextScan scan_text(const T *text, size_t n) {
  TextScan scan;
  for (size_t i = 0; i < n; ++i) scan.seen |= kind_of(text[i]);
  if (scan.has(kEscaped)) {
    for (size_t i = 0; i < n; ++i) scan.escapes += kind_of(text[i]) == kEscaped ? 1 : 0;
  }
  return scan;
}

// The bytes of quote() written straight to a byte-oriented stream: the runs
// between the characters to escape go out as they stand.
vx_status Writer::put_quoted(const char *text, size_t n, const TextScan &scan) {
  vx_status status = scan.has(kEncloses) ? put("\"", 1) : VX_OK;
  size_t run = 0;
  for (size_t i = 0; i < n && scan.escapes != 0 && !failed(status); ++i) {
    if (text[i] != '"' && text[i] != '\\') continue;
    status = put(text + run, i - run);
    if (!failed(status)) status = put("\\", 1);
    run = i;
  }
  if (!failed(status)) status = put(text + run, n - run);
  if (scan.has(kEncloses) && !failed(status)) status = put("\"", 1);
  return status;
}

// ---- items
// ----------------------------------------------------------------------------------------

vx_status Writer::write_header(vx_edct_info &info) {
  vx_status status = put_wide(u"[Header]");
  if (!failed(status)) status = crlf();
  const struct {
    const vx_wchar *key;
    const vx_wchar *value;
  } fields[] = {{u"Name", info.name},
                {u"Description", info.description},
                {u"CharacterSet", info.character_set}};
  // An absent or empty field is not written: "Name = " would make the reader
  // take the next line as the name.
  for (const auto &field : fields) {
    if (failed(status)) break;
    if (field.value == nullptr || field.value[0] == 0) continue;
    if (failed(status = check_value(field.value))) break;
    status = put_wide(field.key);
    if (!failed(status)) status = put_bytes(" = ", 3);
    if (!failed(status)) status = put_wide(field.value);
    if (!failed(status)) status = crlf();
  }
  if (failed(status) || wide_stream_ || info.character_set == nullptr ||
      info.character_set[0] == 0) {
    return status;
  }
  Bytes name(heap_);
  char *at = name.extend(utf8_size(info.character_set));
  if (at == nullptr) return kEdctNoMemory;
  wide_to_utf8(info.character_set, at);
  return charset_.select(at);
}

vx_status Writer::write_sub_header(const vx_edct_entry &entry) {
  if (entry.content >= kContentCount) return kEdctNotImplemented;
  bool fits =
      entry.content == EDCT_CONTENT_BROAD_NARROWS ? entry.representation == EDCT_REPR_SZZ_STRING
      : entry.content == EDCT_CONTENT_USERWORDS   ? entry.representation == EDCT_REPR_BINARY
                                                  : entry.representation == EDCT_REPR_SZ_STRING ||
                                                      entry.representation == EDCT_REPR_WSZ_STRING;
  if (!fits) return kEdctUnknownFormat;

  // Model: its bytes up to the first 0; the reader fills the rest with blanks.
  size_t model_length = 0;
  if (entry.model != nullptr) {
    const char *model = reinterpret_cast<const char *>(entry.model);
    while (model_length < EDCT_MODEL_SIZE && model[model_length] != 0) ++model_length;
    for (size_t i = model_length + 1; i < EDCT_MODEL_SIZE; ++i) {
      if (model[i] != ' ') return kEdctInvalidData;
    }
  }
  const struct {
    const char *key;
    const char *value;
    size_t length;
  } fields[] = {
      {"Language", entry.language, entry.language ? std::strlen(entry.language) : 0},
      {"Model", reinterpret_cast<const char *>(entry.model), model_length},
      {"Engine", entry.engine, entry.engine ? std::strlen(entry.engine) : 0},
  };
  for (const auto &field : fields) {
    if (field.value == nullptr) continue;
    vx_status status = check_text(field.value, field.length);
    if (failed(status)) return status;
    if (is_blank_or_tab(static_cast<unsigned char>(field.value[0]))) return kEdctInvalidData;
    // In UTF-8 the reader decodes the value and encodes it again.
    if (failed(status = check_utf8(field.value, field.length))) return status;
  }

  vx_status status = crlf();
  if (!failed(status)) status = put_wide(u"[SubHeader]");
  if (!failed(status)) status = crlf();
  for (const auto &field : fields) {
    if (field.value == nullptr || failed(status)) continue;
    status = put_ascii(field.key);
    if (!failed(status)) status = put_bytes(" = ", 3);
    if (!failed(status)) status = put_text_bytes(field.value, field.length);
    if (!failed(status)) status = crlf();
  }
  const char *names[][2] = {{"Content", kContentNames[entry.content]},
                            {"Representation", kReprNames[entry.representation]}};
  for (const auto &line : names) {
    if (failed(status)) break;
    status = put_ascii(line[0]);
    if (!failed(status)) status = put_bytes(" = ", 3);
    if (!failed(status)) status = put_ascii(line[1]);
    if (!failed(status)) status = crlf();
  }
  if (!failed(status)) status = crlf();
  if (!failed(status)) status = put_wide(u"[Data]");
  if (!failed(status)) status = crlf();
  return status;
}

vx_status Writer::write_key(const vx_wchar *key) {
  size_t n = plat::wstr_len(key);
  const TextScan scan = scan_text(key, n);
  // An empty key would make the reader take the data as the key, and the key
  // "[SubHeader]" would end the data section.
  if (n == 0 || scan.has(kCarriageReturn) ||
      (key[0] == u'[' && plat::wstr_cmp(key, u"[SubHeader]") == 0)) {
    return kEdctInvalidData;
  }
  vx_status status = VX_OK;
  const bool utf8 = !wide_stream_ && !charset_.converts();
  if (utf8 && !scan.has(kNotAscii) && scan.escapes == 0 && n + 3 <= kBlockSize - used_) {
    // Most keys: ASCII with nothing to escape, their quoted form and the tab
    // fit in the block as it is. They go in unit by unit, as bytes.
    unsigned char *at = block_ + used_;
    if (scan.has(kEncloses)) *at++ = '"';
    for (size_t i = 0; i < n; ++i) *at++ = static_cast<unsigned char>(key[i]);
    if (scan.has(kEncloses)) *at++ = '"';
    *at++ = '\t';
    used_ = static_cast<uint32_t>(at - block_);
    return VX_OK;
  }
  if (!utf8) {
    if (!quote(key, n, quoted_wide_) || !quoted_wide_.push(0)) return kEdctNoMemory;
    status = put_wide(quoted_wide_.data(), quoted_wide_.size() - 1);
  } else {
    // In UTF-8 the quotes and escapes are the same bytes before and after
    // the conversion (no longer sequence holds a byte below 0x80), so the
    // key is converted first and quoted on its way out. A key is refused as
    // it was when quoted in buffers first: when its quoted form, with a
    // terminator, passes the text limit in units or in bytes.
    if (n + scan.extra() + 1 > kMaxTextBytes / sizeof(vx_wchar)) return kEdctNoMemory;
    const size_t room = 3 * n + 1 <= kMaxTextBytes ? 3 * n + 1 : utf8_size(key);
    out_.clear();
    char *at = out_.extend(room);
    if (at == nullptr) return kEdctNoMemory;
    const size_t size = wide_to_utf8(key, at) - 1;
    if (size + scan.extra() + 1 > kMaxTextBytes) return kEdctNoMemory;
    status = put_quoted(at, size, scan);
  }
  if (!failed(status)) status = put_bytes("\t", 1);
  return status;
}

// BROAD_NARROWS: "//" before each item of the list.
vx_status Writer::write_list(const vx_edct_entry &entry) {
  const char *data = static_cast<const char *>(entry.data);
  const size_t size = entry.size;
  // The list must be what the reader makes of its text: items that are not
  // empty, then one empty item that ends the data.
  if (size < 2 || data[size - 1] != 0 || data[size - 2] != 0 || data[0] == 0) {
    return kEdctInvalidData;
  }
  const size_t text_end = size - 2;  // the last item's terminator
  for (size_t start = 0; start <= text_end;) {
    size_t end = start;
    while (data[end] != 0) ++end;
    if (end == start) return kEdctInvalidData;  // an empty item inside the list
    bool last = end == text_end;
    for (size_t i = start; i < end; ++i) {
      if (data[i] == '/' && i + 1 < end && data[i + 1] == '/') return kEdctInvalidData;
    }
    // A "/" that ends an item would join the next separator.
    if (!last && data[end - 1] == '/') return kEdctInvalidData;
    // Only the end of the line (the last item) is trimmed. The bytes go out
    // as they are stored into a byte-oriented stream, whatever its character
    // set, and the reader takes them back so; only a UTF-16 stream carries
    // them as UTF-8.
    vx_status status = check_text(data + start, end - start, last);
    if (!failed(status) && wide_stream_) status = check_utf8(data + start, end - start);
    if (failed(status)) return status;
    start = end + 1;
  }
  for (size_t start = 0; start <= text_end;) {
    size_t end = start;
    while (data[end] != 0) ++end;
    vx_status status = put_bytes("//", 2);
    if (!failed(status)) status = put_bytes(data + start, end - start);
    if (failed(status)) return status;
    start = end + 1;
  }
  return crlf();
}

// USERWORDS: "%02X " per byte, 17 to a line, continued by a backslash.
vx_status Writer::write_hex(const vx_edct_entry &entry) {
  if (entry.size == 0) return kEdctInvalidData;
  static const char kDigits[] = "0123456789ABCDEF";
  const auto *data = static_cast<const unsigned char *>(entry.data);
  uint32_t on_line = 0;
  for (uint32_t i = 0; i < entry.size; ++i) {
    vx_status status = VX_OK;
    if (on_line > 50) {
      status = put_bytes("\\\r\n", 3);
      on_line = 0;
    }
    char text[3] = {kDigits[data[i] >> 4], kDigits[data[i] & 15], ' '};
    if (!failed(status)) status = put_bytes(text, 3);
    if (failed(status)) return status;
    on_line += 3;
  }
  return crlf();
}

vx_status Writer::write_data(const vx_edct_entry &entry) {
  if (entry.content == EDCT_CONTENT_BROAD_NARROWS) return write_list(entry);
  if (entry.content == EDCT_CONTENT_USERWORDS) return write_hex(entry);
  vx_status status = VX_OK;
  if (entry.representation == EDCT_REPR_SZ_STRING) {
    const char *text = static_cast<const char *>(entry.data);
    size_t n = entry.size == 0 ? 0 : entry.size - 1;
    if (entry.size < 2 || text[n] != 0) return kEdctInvalidData;
    const TextScan scan = scan_text(text, n);
    if (scan.has(kZero | kCarriageReturn)) return kEdctInvalidData;
    if (!wide_stream_ && scan.escapes == 0 && n + 4 <= kBlockSize - used_) {
      // Most strings: nothing to escape, and the quoted line fits in the
      // block as it is.
      unsigned char *at = block_ + used_;
      if (scan.has(kEncloses)) *at++ = '"';
      std::memcpy(at, text, n);
      at += n;
      if (scan.has(kEncloses)) *at++ = '"';
      *at++ = '\r';
      *at++ = '\n';
      used_ = static_cast<uint32_t>(at - block_);
      return VX_OK;
    }
    if (!wide_stream_) {
      // Refused past the text limit, as a quoted copy of it would be.
      if (n + scan.extra() > kMaxTextBytes) return kEdctNoMemory;
      status = put_quoted(text, n, scan);
    } else {
      if (failed(status = check_utf8(text, n))) return status;
      if (!quote(text, n, quoted_bytes_)) return kEdctNoMemory;
      status = put_bytes(quoted_bytes_.data(), quoted_bytes_.size());
    }
  } else {
    // The wide string is taken from a copy: the entry's data need not be
    // aligned for UTF-16 units.
    const size_t units = entry.size / sizeof(vx_wchar);
    if (entry.size % sizeof(vx_wchar) != 0 || units < 2) return kEdctInvalidData;
    units_.clear();
    vx_wchar *text = units_.extend(units);
    if (text == nullptr) return kEdctNoMemory;
    std::memcpy(text, entry.data, entry.size);
    if (text[units - 1] != 0 || plat::wstr_len(text) != units - 1 || has_unit(text, u'\r')) {
      return kEdctInvalidData;
    }
    if (!quote(text, units - 1, quoted_wide_) || !quoted_wide_.push(0)) return kEdctNoMemory;
    status = put_wide(quoted_wide_.data(), quoted_wide_.size() - 1);
  }
  if (!failed(status)) status = crlf();
  return status;
}

// The walk over the dictionary's items, with an iterator that only the writer
// knows, inside its hold of the dictionary. While the dictionaries' trace is
// on it makes the exported iterator calls, so that the trace shows them; else
// it steps the iterator's record itself (iter_walk_current, iter_walk_next),
// which spares the three resolves and holds of the iterator per item. Both
// ways give the same items and the same failures.
class Walk {
 public:
  Walk(vx_handle resource, vx_handle dictionary)
      : resource_(resource),
        dictionary_(dictionary),
        traced_(dbg_SubModActive(kEdctTrace.module, kEdctTrace.submodule) != 0) {}

  vx_status open() {
    vx_status status = edct_DctItOpen(resource_, dictionary_, &iterator_);
    if (failed(status) || traced_) return status;
    // An iterator that does not resolve is left to the exported calls, which
    // report why.
    if (failed(edct_InitDctItFunction(iterator_, &it_))) it_ = nullptr;
    return VX_OK;
  }
  vx_status has_ended(uint32_t *ended) {
    if (it_ == nullptr) return edct_DctItHasEnded(iterator_, ended);
    *ended = it_->ended;
    return VX_OK;
  }
  vx_status current(const vx_wchar **key, const vx_edct_entry **entries, uint32_t *count,
                    uint32_t *new_subdct) {
    if (it_ == nullptr) return edct_DctItCurrent(iterator_, key, entries, count, new_subdct);
    return iter_walk_current(it_, key, entries, count, new_subdct);
  }
  vx_status increment() {
    return it_ == nullptr ? edct_DctItIncrement(iterator_) : iter_walk_next(it_);
  }
  vx_status close() { return edct_DctItClose(iterator_); }

 private:
  vx_handle resource_;
  vx_handle dictionary_;
  bool traced_;
  vx_handle iterator_ = g_vxNullHandle;
  EdctIt *it_ = nullptr;  // the record, when the walk steps it itself
};

vx_status Writer::write_items() {
  Walk walk(dct_->resource_handle, handle_);
  vx_status status = walk.open();
  if (failed(status)) return status;
  for (;;) {
    uint32_t ended = 0;
    status = walk.has_ended(&ended);
    if (failed(status) || ended != 0) break;
    const vx_wchar *key = nullptr;
    const vx_edct_entry *entries = nullptr;
    uint32_t count = 0, new_subdct = 0;
    status = walk.current(&key, &entries, &count, &new_subdct);
    if (failed(status)) break;
    if (count != 0 && new_subdct != 0) status = write_sub_header(entries[0]);
    for (uint32_t i = 0; i < count && !failed(status); ++i) {
      status = write_key(key);
      if (!failed(status)) status = write_data(entries[i]);
    }
    if (failed(status)) break;
    if (failed(status = walk.increment())) break;
  }
  vx_status closed = walk.close();
  return failed(status) ? status : closed;
}

vx_status Writer::run() {
  block_ = static_cast<unsigned char *>(heap_Alloc(heap_, kBlockSize));
  if (block_ == nullptr) return kEdctNoMemory;
  vx_edct_info info{};
  vx_status status = edct_DctGetInfo(handle_, &info);
  if (failed(status)) return status;
  status = write_header(info);
  vx_status freed = edct_DctFreeInfo(handle_, &info);
  if (!failed(status)) status = freed;
  if (!failed(status)) status = write_items();
  // What was written before a failure is delivered too, unless it is the
  // callback that failed: it is not called again.
  if (!callback_failed_ && used_ != 0) {
    vx_status flushed = flush(used_);
    if (!failed(status)) status = flushed;
  }
  vx_status released = charset_.release();
  return failed(status) ? status : released;
}

}  // namespace
}  // namespace vx::dctstrm

using namespace vx;

extern "C" VX_API vx_status edct_DctWriteStream(vx_handle dictionary, vx_edct_write_callback write,
                                                uint32_t format, void *user_data) {
  DctCall call(u"edct_DctWriteStream", dictionary);
  vx_status status = call.resolve(HoldMode::kExclusive);
  if (failed(status)) return status;
  EdctDct *dct = call.dct();
  if (write == nullptr) return call.fail(kEdctNullPointer);
  if (format > dctstrm::kFormatLast) return call.fail(kEdctUnknownFormat);
  // UTF-16 is written in the host's byte order only.
  const uint32_t other_order =
      dctstrm::host_is_little_endian() ? dctstrm::kFormatUtf16Be : dctstrm::kFormatUtf16Le;
  if (format == other_order) return call.fail(dctstrm::kEdctNotImplemented);
  // Held alone for the whole walk: the write callback runs inside it and may
  // call back into the dictionary, changes included, as under a plain lock.
  if (failed(status = call.lock())) return status;
  CallFrame inner(kDctStrmTrace, u"edct_WriteStream", dctstrm::kStrmFile,
                  reinterpret_cast<uintptr_t>(dct));
  dctstrm::Writer writer(dictionary, dct, write, format, user_data, inner);
  status = writer.run();
  // Inside the stream, a failure is traced as its number.
  if (failed(status)) inner.error_line(u"%d\n", static_cast<int32_t>(status));
  return call.check(status);
}
