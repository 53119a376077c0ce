// edct_DctReadStream: the sectioned text form of a dictionary, pulled from the
// caller's read callback in blocks of 1024 bytes, one entry per data line.
//
// Where this reader differs from a plain reading of the grammar, it is so that
// whatever the writer writes reads back as the same dictionary:
//  - blanks that stand inside quotes (or behind a backslash) are part of the
//    text and are not trimmed away; only what stands outside is;
//  - a "[SubHeader]" that ends the data section right after the header starts
//    a sub-header group like any other, instead of ending the read;
//  - the lines of one key that follow each other are added so that a lookup
//    returns them in stream order (the writer writes a key's entries newest
//    first, as lookups return them);
//  - the byte-order mark of a UTF-16 stream is looked at without giving bytes
//    back, so a callback may deliver the stream in blocks of any size.
//
// A value or data that the rest of its key's line lacks is taken from the next
// non-blank line, but never from a "[Data]" or "[SubHeader]" line: the key has
// no value then, and the lines after it are not read as keys or data of the
// wrong section.
#include "core/dctstrm/dctstrm_internal.h"
#include "core/edct/dct_frame.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx::dctstrm {
namespace {

// Delimiter sets a token ends at.
enum : unsigned { kAtEquals = 1, kAtLineFeed = 2, kAtBlank = 4 };

// The characters the grammar reacts to, in the stream's own units.
struct Specials {
  uint32_t equals = '=', line_feed = '\n', blank = ' ', tab = '\t', quote = '"', backslash = '\\',
           carriage_return = '\r';
};

// What a byte of a byte-oriented stream may mean to the tokenizer: the
// delimiter bits above, and these. A byte with none of the bits a token's
// state looks for is plain text, which the tokenizer copies in runs.
enum : uint8_t { kIsQuote = 8, kIsBackslash = 16, kIsCarriageReturn = 32 };

enum class SectionEnd { kStream, kData, kSubHeader };

bool equals_ascii(const vx_wchar *wide, const char *ascii) {
  for (; *ascii != 0; ++wide, ++ascii) {
    if (*wide != static_cast<unsigned char>(*ascii)) return false;
  }
  return *wide == 0;
}

// The keys of header and sub-header sections (any of them is taken in
// either).
const char *const kSectionKeys[] = {"Name",   "Description", "CharacterSet", "Language",
                                    "Engine", "Model",       "Content",      "Representation",
                                    "POS",    "NbrSubDct"};

bool known_key(const vx_wchar *key) {
  for (const char *name : kSectionKeys) {
    if (equals_ascii(key, name)) return true;
  }
  return false;
}

// The lines that end a section.
bool is_section_marker(const vx_wchar *text) {
  return equals_ascii(text, "[Data]") || equals_ascii(text, "[SubHeader]");
}

int hex_digit(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Copies 0-terminated wide text into a buffer (an empty buffer stands for no
// text).
bool set_wide(Wide &to, const vx_wchar *text) {
  to.clear();
  if (text == nullptr || *text == 0) return true;
  return to.append(text, plat::wstr_len(text) + 1);
}

class Reader {
 public:
  Reader(vx_handle handle, EdctDct *dct, vx_edct_read_callback read, uint32_t format, void *user,
         CallFrame &trace)
      : handle_(handle),
        dct_(dct),
        heap_(edct_heap(dct)),
        read_(read),
        user_(user),
        wide_stream_(format == kFormatUtf16Le || format == kFormatUtf16Be),
        little_endian_(format == kFormatUtf16Le),
        charset_(dct->resource, trace),
        raw_bytes_(heap_),
        raw_wide_(heap_),
        text_(heap_),
        data_(heap_),
        scratch_(heap_),
        name_(heap_),
        description_(heap_),
        character_set_(heap_),
        language_(heap_),
        engine_(heap_),
        model_(heap_),
        key_(heap_),
        pending_data_(heap_),
        pending_spans_(heap_) {
    classify_bytes();
  }

  ~Reader() {
    if (block_ != nullptr) heap_Free(heap_, block_);
  }

  vx_status run();

 private:
  // ---- input ----
  vx_status refill();
  vx_status next_byte(uint32_t *byte) {
    if (pos_ == fill_) {
      vx_status status = refill();
      if (status != VX_OK) return status;
    }
    *byte = block_[pos_++];
    return VX_OK;
  }
  vx_status next_char(uint32_t *c);

  // ---- tokens ----
  template <class T>
  vx_status collect(HeapBuffer<T> &buffer, unsigned ends, bool quoting);
  vx_status read_token(unsigned ends, bool quoting);
  vx_status read_value(unsigned ends, bool quoting);
  bool token_empty() const { return wide_stream_ ? raw_wide_.empty() : raw_bytes_.empty(); }
  vx_status token_wide(const vx_wchar **text);
  vx_status token_data(const char **bytes, size_t *size);

  // ---- grammar ----
  vx_status start();
  vx_status read_section(SectionEnd *end);
  vx_status apply(const vx_wchar *key, const vx_wchar *value);
  vx_status read_data(SectionEnd *end);
  vx_status read_entry_data();
  vx_status read_hex_data();
  vx_status activate_charset();
  vx_status take_specials();
  void classify_bytes();
  bool is_delimiter(uint32_t c, unsigned ends) const {
    return ((ends & kAtEquals) && c == specials_.equals) ||
           ((ends & kAtLineFeed) && c == specials_.line_feed) ||
           ((ends & kAtBlank) && (c == specials_.blank || c == specials_.tab));
  }

  // ---- entries ----
  vx_status hold_entry();
  vx_status add_pending();
  vx_status finish();

  vx_handle handle_;
  EdctDct *dct_;
  vx_heap heap_;
  vx_edct_read_callback read_;
  void *user_;
  bool wide_stream_;
  bool little_endian_;
  Charset charset_;
  Specials specials_;
  bool specials_due_ = false;     // a character set was selected since they were taken
  uint8_t byte_kinds_[256] = {};  // the kinds above of every byte, from specials_

  unsigned char *block_ = nullptr;
  uint32_t fill_ = 0;
  uint32_t pos_ = 0;
  bool at_end_ = false;
  bool at_line_start_ = true;       // the last delimiter consumed was a line feed
  bool token_on_new_line_ = false;  // the last token began a line
  bool has_held_unit_ = false;      // the first unit, when it was no byte-order mark
  uint32_t held_unit_ = 0;

  Bytes raw_bytes_;  // token of a byte-oriented stream
  Wide raw_wide_;    // token of a UTF-16 stream
  Wide text_;        // a token as 0-terminated wide text
  Bytes data_;       // the current entry's data
  Bytes scratch_;    // a UTF-16 token as UTF-8

  Wide name_, description_, character_set_;  // the info record
  Bytes language_, engine_, model_;          // the entry template's texts
  vx_edct_entry template_{EDCT_ANY, EDCT_ANY, EDCT_ANY, nullptr, nullptr, nullptr, nullptr, 0};

  // The lines of the current key read but not yet added: their data back to
  // back, and an (offset, size) pair per line.
  Wide key_;
  Bytes pending_data_;
  HeapBuffer<size_t> pending_spans_;
  bool add_failed_ = false;
};

vx_status Reader::refill() {
  if (at_end_) return kEndOfStream;
  uint32_t count = kBlockSize;
  int32_t result = read_(user_, block_, &count);
  dct_->callback_result = result;
  if (result != 0) return kEdctReadCallbackError;
  // A callback that claims more than the block holds has written past it;
  // nothing it delivered can be trusted.
  if (count > kBlockSize) return kEdctInvalidArgument;
  if (count == 0) {
    at_end_ = true;
    return kEndOfStream;
  }
  fill_ = count;
  pos_ = 0;
  return VX_OK;
}

vx_status Reader::next_char(uint32_t *c) {
  if (!wide_stream_) return next_byte(c);
  if (has_held_unit_) {
    has_held_unit_ = false;
    *c = held_unit_;
    return VX_OK;
  }
  uint32_t first = 0, second = 0;
  vx_status status = next_byte(&first);
  if (status != VX_OK) return status;
  status = next_byte(&second);
  // Half a unit at the end: the stream is not UTF-16.
  if (status == kEndOfStream) return kEdctUnknownFormat;
  if (status != VX_OK) return status;
  *c = little_endian_ ? (first | second << 8) : (first << 8 | second);
  return VX_OK;
}

void Reader::classify_bytes() {
  std::memset(byte_kinds_, 0, sizeof byte_kinds_);
  const struct {
    uint32_t c;
    uint8_t kind;
  } kinds[] = {{specials_.equals, kAtEquals},
               {specials_.line_feed, kAtLineFeed},
               {specials_.blank, kAtBlank},
               {specials_.tab, kAtBlank},
               {specials_.quote, kIsQuote},
               {specials_.backslash, kIsBackslash},
               {specials_.carriage_return, kIsCarriageReturn}};
  for (const auto &k : kinds) {
    if (k.c < 256) byte_kinds_[k.c] |= k.kind;
  }
}

// Collects one token into buffer. Returns VX_OK when a delimiter ended it,
// kEndOfStream when the stream did (the token may still hold text), or a
// failure. The token is trimmed of blanks, tabs and line feeds at its start
// and of blanks and tabs at its end, but only of those that stood outside
// quotes and were not escaped.
template <class T>
vx_status Reader::collect(HeapBuffer<T> &buffer, unsigned ends, bool quoting) {
  buffer.clear();
  size_t first_kept = SIZE_MAX;  // first unit that stood inside quotes or escaped
  size_t last_kept = 0;          // one past the last such unit
  bool inside = false;
  bool after_quote = false;
  vx_status status = VX_OK;
  for (;;) {
    if constexpr (sizeof(T) == 1) {
      // The run of plain bytes ahead in the block goes in at once: each of
      // them would only be appended (and kept, inside quotes) one by one.
      // Whatever ends the run is looked at unit by unit below.
      const unsigned special =
          kIsCarriageReturn | (quoting ? kIsQuote | kIsBackslash : 0) | (inside ? 0 : ends);
      const unsigned char *run = block_ + pos_;
      const unsigned char *at = run;
      const unsigned char *stop = block_ + fill_;
      while (at != stop && (byte_kinds_[*at] & special) == 0) ++at;
      if (at != run) {
        const size_t n = static_cast<size_t>(at - run);
        if (inside) {
          if (first_kept == SIZE_MAX) first_kept = buffer.size();
          last_kept = buffer.size() + n;
        }
        if (!buffer.append(reinterpret_cast<const T *>(run), n)) return kEdctNoMemory;
        pos_ += static_cast<uint32_t>(n);
        after_quote = false;
      }
    }
    uint32_t c = 0;
    status = next_char(&c);
    if (status != VX_OK) break;
    if (quoting && !after_quote && c == specials_.quote) {
      // The unit after a switching quote is not looked at as a quote, so two
      // quotes in a row give one literal quote.
      inside = !inside;
      after_quote = true;
      continue;
    }
    after_quote = false;
    bool escaped = false;
    if (quoting && c == specials_.backslash) {
      status = next_char(&c);
      if (status != VX_OK) break;
      escaped = true;
    }
    if (!inside && is_delimiter(c, ends)) {
      at_line_start_ = c == specials_.line_feed;
      break;
    }
    if (c == specials_.carriage_return) continue;
    if (inside || escaped) {
      if (first_kept == SIZE_MAX) first_kept = buffer.size();
      last_kept = buffer.size() + 1;
    }
    if (!buffer.push(static_cast<T>(c))) return kEdctNoMemory;
  }
  if (failed(status)) return status;

  size_t begin = 0, end = buffer.size();
  auto leading = [&](uint32_t c) {
    return c == specials_.blank || c == specials_.tab || c == specials_.line_feed;
  };
  auto trailing = [&](uint32_t c) { return c == specials_.blank || c == specials_.tab; };
  while (begin < end && begin < first_kept &&
         leading(static_cast<uint32_t>(buffer[begin]) & 0xFFFF))
    ++begin;
  while (end > begin && end > last_kept &&
         trailing(static_cast<uint32_t>(buffer[end - 1]) & 0xFFFF))
    --end;
  if (begin != 0 && end > begin) {
    std::memmove(buffer.data(), buffer.data() + begin, (end - begin) * sizeof(T));
  }
  buffer.truncate(end - begin);
  return status;
}

// Reads the next token that is not empty after trimming; at the end of the
// stream the (possibly empty) last token is the result, with kEndOfStream.
vx_status Reader::read_token(unsigned ends, bool quoting) {
  if (specials_due_) {
    vx_status status = take_specials();
    if (failed(status)) return status;
  }
  for (;;) {
    token_on_new_line_ = at_line_start_;
    vx_status status =
        wide_stream_ ? collect(raw_wide_, ends, quoting) : collect(raw_bytes_, ends, quoting);
    if (status != VX_OK || !token_empty()) return status;
  }
}

// Reads a key's value or a data line's data. When the key's line has nothing
// left, the next non-blank line supplies it, but never a line that starts a
// section: the key then has no value, and the section's line is not read as
// text (nor what follows it as keys and data).
vx_status Reader::read_value(unsigned ends, bool quoting) {
  vx_status status = read_token(ends, quoting);
  if (failed(status) || !token_on_new_line_ || token_empty()) return status;
  const vx_wchar *text = nullptr;
  vx_status widened = token_wide(&text);
  // Bytes the character set cannot hold are no section line; byte data
  // keeps them as they are.
  if (widened == kEdctNoMemory) return widened;
  if (!failed(widened) && is_section_marker(text)) return kEdctUnknownFormat;
  return status;
}

// The token as 0-terminated wide text (in text_).
vx_status Reader::token_wide(const vx_wchar **text) {
  if (wide_stream_) {
    text_.clear();
    if (!text_.append(raw_wide_.data(), raw_wide_.size()) || !text_.push(0)) return kEdctNoMemory;
  } else {
    if (!raw_bytes_.push(0)) return kEdctNoMemory;
    vx_status status = charset_.to_wide(raw_bytes_.data(), text_);
    raw_bytes_.pop_back();
    if (failed(status)) return status;
  }
  *text = text_.data();
  return VX_OK;
}

// The token as bytes: as they stand in a byte-oriented stream, as UTF-8 from
// a UTF-16 one.
vx_status Reader::token_data(const char **bytes, size_t *size) {
  if (!wide_stream_) {
    *bytes = raw_bytes_.data();
    *size = raw_bytes_.size();
    return VX_OK;
  }
  if (!raw_wide_.push(0)) return kEdctNoMemory;
  scratch_.clear();
  char *at = scratch_.extend(utf8_size(raw_wide_.data()));
  if (at == nullptr) return kEdctNoMemory;
  scratch_.commit(wide_to_utf8(raw_wide_.data(), at) - 1);
  raw_wide_.pop_back();
  *bytes = scratch_.data();
  *size = scratch_.size();
  return VX_OK;
}

// At the end of a section the CharacterSet governs what is read after it.
// The grammar's characters are taken into the set's bytes when the next token
// is read, so a stream that ends here asks for no converter.
vx_status Reader::activate_charset() {
  if (character_set_.empty() || wide_stream_) return VX_OK;
  scratch_.clear();
  char *at = scratch_.extend(utf8_size(character_set_.data()));
  if (at == nullptr) return kEdctNoMemory;
  wide_to_utf8(character_set_.data(), at);
  vx_status status = charset_.select(at);
  if (failed(status)) return status;
  specials_due_ = true;
  return VX_OK;
}

// The grammar's characters in the selected character set's bytes; a set in
// which one of them is not a single byte cannot carry the format.
vx_status Reader::take_specials() {
  specials_due_ = false;
  specials_ = Specials{};
  classify_bytes();
  if (!charset_.converts()) return VX_OK;
  uint32_t *fields[] = {
      &specials_.equals, &specials_.line_feed, &specials_.blank,          &specials_.tab,
      &specials_.quote,  &specials_.backslash, &specials_.carriage_return};
  for (uint32_t *field : fields) {
    vx_wchar text[2] = {static_cast<vx_wchar>(*field), 0};
    scratch_.clear();
    vx_status status = charset_.to_bytes(text, scratch_);
    if (failed(status)) return status;
    if (scratch_.size() != 1) return kEdctNotImplemented;
    *field = static_cast<unsigned char>(scratch_[0]);
  }
  classify_bytes();
  return VX_OK;
}

// ---- sections ------------------------------------------------------------------------

vx_status Reader::apply(const vx_wchar *key, const vx_wchar *value) {
  Wide *info = nullptr;
  if (equals_ascii(key, "Name")) info = &name_;
  if (equals_ascii(key, "Description")) info = &description_;
  if (equals_ascii(key, "CharacterSet")) info = &character_set_;
  if (info != nullptr) {
    // The dictionary's own texts take precedence, and so do earlier lines.
    if (info->empty() && !set_wide(*info, value)) return kEdctNoMemory;
    return VX_OK;
  }
  Bytes *text = nullptr;
  if (equals_ascii(key, "Language")) text = &language_;
  if (equals_ascii(key, "Engine")) text = &engine_;
  if (equals_ascii(key, "Model")) text = &model_;
  if (text != nullptr) {
    uint32_t size = utf8_size(value);
    if (text == &model_ && size > kModelBlock) return kEdctNoMemory;
    text->clear();
    char *at = text->extend(text == &model_ ? kModelBlock : size);
    if (at == nullptr) return kEdctNoMemory;
    if (text == &model_) std::memset(at, ' ', kModelBlock);
    wide_to_utf8(value, at);
    text->commit(text == &model_ ? kModelBlock : size);
    template_.language = language_.empty() ? nullptr : language_.data();
    template_.engine = engine_.empty() ? nullptr : engine_.data();
    template_.model =
        model_.empty() ? nullptr : reinterpret_cast<const unsigned char *>(model_.data());
    return VX_OK;
  }
  if (equals_ascii(key, "Content") || equals_ascii(key, "Representation")) {
    bool content = key[0] == u'C';
    const char *const *names = content ? kContentNames : kReprNames;
    uint32_t count = content ? kContentCount : kReprCount;
    for (uint32_t i = 0; i < count; ++i) {
      if (!equals_ascii(value, names[i])) continue;
      (content ? template_.content : template_.representation) = i;
      return VX_OK;
    }
    return kEdctUnknownFormat;
  }
  if (equals_ascii(key, "POS")) {
    template_.pos = EDCT_ANY;
    return VX_OK;
  }
  if (equals_ascii(key, "NbrSubDct")) return VX_OK;
  return kEdctUnknownFormat;
}

vx_status Reader::read_section(SectionEnd *end) {
  *end = SectionEnd::kStream;
  for (;;) {
    vx_status status = read_token(kAtEquals | kAtLineFeed, false);
    if (failed(status)) return status;
    if (status == kEndOfStream && token_empty()) break;
    const vx_wchar *key = nullptr;
    vx_status widened = token_wide(&key);
    if (failed(widened)) return widened;
    if (equals_ascii(key, "[Data]")) {
      *end = SectionEnd::kData;
      break;
    }
    if (equals_ascii(key, "[SubHeader]")) {
      *end = SectionEnd::kSubHeader;
      break;
    }
    // A key line cut short by the end of the stream counts as missing, and
    // an unknown key fails before its value is read.
    if (status == kEndOfStream || !known_key(key)) return kEdctUnknownFormat;
    if (!set_wide(key_, key)) return kEdctNoMemory;
    status = read_value(kAtLineFeed, false);
    if (failed(status)) return status;
    if (status == kEndOfStream) return kEdctUnknownFormat;
    const vx_wchar *value = nullptr;
    if (failed(status = token_wide(&value))) return status;
    if (failed(status = apply(key_.data(), value))) return status;
  }
  key_.clear();
  return activate_charset();
}

// ---- data ----------------------------------------------------------------------------------

vx_status Reader::read_hex_data() {
  for (;;) {
    vx_status status = read_token(kAtLineFeed, false);
    if (failed(status)) return status;
    bool at_end = status == kEndOfStream;
    const char *line = nullptr;
    size_t size = 0;
    if (failed(status = token_data(&line, &size))) return status;
    bool continues = size != 0 && line[size - 1] == '\\';
    if (continues) --size;
    size_t i = 0;
    for (;;) {
      while (i < size && line[i] == ' ') ++i;
      if (i + 1 >= size) break;  // nothing, or a single character, is left
      int high = hex_digit(static_cast<unsigned char>(line[i]));
      int low = hex_digit(static_cast<unsigned char>(line[i + 1]));
      if (high < 0 || low < 0) return kEdctUnknownFormat;
      if (!data_.push(static_cast<char>(high << 4 | low))) return kEdctNoMemory;
      i += 2;
    }
    if (!continues || at_end) return at_end ? kEndOfStream : VX_OK;
  }
}

// Reads the data of one line by the template's content and representation
// into data_.
vx_status Reader::read_entry_data() {
  data_.clear();
  const uint32_t content = template_.content, repr = template_.representation;
  vx_status status = VX_OK;
  if (content == EDCT_CONTENT_USERWORDS) {
    if (repr != EDCT_REPR_BINARY) return kEdctUnknownFormat;
    return read_hex_data();
  }
  if (content == EDCT_CONTENT_BROAD_NARROWS) {
    if (repr != EDCT_REPR_SZZ_STRING) return kEdctUnknownFormat;
    status = read_token(kAtLineFeed, false);
    if (failed(status)) return status;
    const char *text = nullptr;
    size_t size = 0;
    vx_status got = token_data(&text, &size);
    if (failed(got)) return got;
    if (size < 2 || text[0] != '/' || text[1] != '/') return kEdctUnknownFormat;
    // Each "//" ends the item before it; the list ends with one more 0.
    size_t i = 2;
    while (i < size) {
      if (i + 1 < size && text[i] == '/' && text[i + 1] == '/') {
        if (!data_.push(0)) return kEdctNoMemory;
        i += 2;
        continue;
      }
      if (!data_.push(text[i])) return kEdctNoMemory;
      ++i;
    }
    if (size > 2 && !data_.push(0)) return kEdctNoMemory;
    if (!data_.push(0)) return kEdctNoMemory;
    return status;
  }
  if (content == EDCT_CONTENT_ORTHOGRAPHIC) {
    if (repr != EDCT_REPR_SZ_STRING && repr != EDCT_REPR_WSZ_STRING) return kEdctUnknownFormat;
    status = read_value(kAtLineFeed, true);
    if (failed(status)) return status;
    vx_status got = VX_OK;
    if (repr == EDCT_REPR_SZ_STRING) {
      const char *text = nullptr;
      size_t size = 0;
      if (failed(got = token_data(&text, &size))) return got;
      if (!data_.append(text, size) || !data_.push(0)) return kEdctNoMemory;
    } else {
      const vx_wchar *text = nullptr;
      if (failed(got = token_wide(&text))) return got;
      if (!data_.append(reinterpret_cast<const char *>(text),
                        (plat::wstr_len(text) + 1) * sizeof(vx_wchar))) {
        return kEdctNoMemory;
      }
    }
    return status;
  }
  return kEdctUnknownFormat;
}

vx_status Reader::read_data(SectionEnd *end) {
  *end = SectionEnd::kStream;
  for (;;) {
    vx_status status = read_token(kAtBlank | kAtLineFeed, true);
    if (failed(status)) return status;
    if (status == kEndOfStream) break;
    const vx_wchar *key = nullptr;
    if (failed(status = token_wide(&key))) return status;
    if (equals_ascii(key, "[SubHeader]")) {
      *end = SectionEnd::kSubHeader;
      break;
    }
    if (key_.empty() || plat::wstr_cmp(key, key_.data()) != 0) {
      if (failed(status = add_pending())) return status;
      // The token's text becomes the current key without a copy.
      key_.swap(text_);
    }
    status = read_entry_data();
    if (failed(status)) return status;
    vx_status held = hold_entry();
    if (failed(held)) return held;
    if (status == kEndOfStream) break;
  }
  // A sub-header may change the template: the lines held so far go first.
  return add_pending();
}

vx_status Reader::hold_entry() {
  size_t offset = pending_data_.size();
  if (!pending_data_.append(data_.data(), data_.size())) return kEdctNoMemory;
  if (!pending_spans_.push(offset) || !pending_spans_.push(data_.size())) return kEdctNoMemory;
  return VX_OK;
}

// Adds the held lines of the current key, the last line first, so that the
// first line is the newest entry and a lookup returns them in stream order.
vx_status Reader::add_pending() {
  size_t lines = pending_spans_.size() / 2;
  vx_status status = VX_OK;
  for (size_t i = lines; i-- > 0 && !failed(status);) {
    vx_edct_entry entry = template_;
    entry.data = pending_data_.data() + pending_spans_[2 * i];
    entry.size = static_cast<uint32_t>(pending_spans_[2 * i + 1]);
    status = edct_DctAddEntry(handle_, key_.data(), &entry, 1);
    if (failed(status)) add_failed_ = true;
  }
  pending_data_.clear();
  pending_spans_.clear();
  return status;
}

// ---- the whole stream ---------------------------------------------------------------------

vx_status Reader::start() {
  vx_edct_info info{};
  vx_status status = edct_DctGetInfo(handle_, &info);
  if (failed(status)) return status;
  bool copied = set_wide(name_, info.name) && set_wide(description_, info.description) &&
                set_wide(character_set_, info.character_set);
  status = edct_DctFreeInfo(handle_, &info);
  if (!copied) return kEdctNoMemory;
  if (failed(status)) return status;
  block_ = static_cast<unsigned char *>(heap_Alloc(heap_, kBlockSize));
  if (block_ == nullptr) return kEdctNoMemory;
  if (wide_stream_) {
    uint32_t first = 0;
    status = next_char(&first);
    if (failed(status)) return status;
    if (status == VX_OK && first != 0xFEFF) {
      held_unit_ = first;
      has_held_unit_ = true;
    }
  }
  return VX_OK;
}

vx_status Reader::finish() {
  vx_edct_info info{};
  info.name = name_.empty() ? nullptr : name_.data();
  info.description = description_.empty() ? nullptr : description_.data();
  info.character_set = character_set_.empty() ? nullptr : character_set_.data();
  return edct_DctSetInfo(handle_, &info);
}

vx_status Reader::run() {
  vx_status status = start();
  if (failed(status)) return status;
  status = read_token(kAtLineFeed, false);
  const vx_wchar *first = nullptr;
  if (status == VX_OK) status = token_wide(&first);
  if (!failed(status)) {
    if (status == kEndOfStream || !equals_ascii(first, "[Header]")) status = kEdctUnknownFormat;
  }
  SectionEnd end = SectionEnd::kStream;
  if (!failed(status)) status = read_section(&end);
  if (!failed(status) && end == SectionEnd::kData) status = read_data(&end);
  while (!failed(status) && end == SectionEnd::kSubHeader) {
    status = read_section(&end);
    if (!failed(status) && end != SectionEnd::kData) status = kEdctUnknownFormat;
    if (!failed(status)) status = read_data(&end);
  }
  if (failed(status)) {
    // Whole lines read before the failure stay added, as the lines before
    // them did.
    if (!add_failed_) add_pending();
    return status;
  }
  status = finish();
  vx_status released = charset_.release();
  return failed(status) ? status : released;
}

}  // namespace
}  // namespace vx::dctstrm

using namespace vx;

extern "C" VX_API vx_status edct_DctReadStream(vx_handle dictionary, vx_edct_read_callback read,
                                               uint32_t format, void *user_data) {
  DctCall call(u"edct_DctReadStream", dictionary);
  vx_status status = call.resolve(HoldMode::kExclusive);
  if (failed(status)) return status;
  EdctDct *dct = call.dct();
  if (dct->kind == kEdctKindReadOnly) return call.fail(kEdctReadOnly);
  if (read == nullptr) return call.fail(kEdctNullPointer);
  // Formats 0 to 3 are all there are; another value is refused before the
  // callback is called.
  if (format > dctstrm::kFormatLast) return call.fail(kEdctUnknownFormat);
  if (failed(status = call.lock())) return status;
  if (dct->open_iterators != 0) return call.fail(kEdctIteratorOpen);
  CallFrame inner(kDctStrmTrace, u"edct_ReadStream", dctstrm::kStrmFile,
                  reinterpret_cast<uintptr_t>(dct));
  dctstrm::Reader reader(dictionary, dct, read, format, user_data, inner);
  status = reader.run();
  // Inside the stream, a failure is traced as its number.
  if (failed(status)) inner.error_line(u"%d\n", static_cast<int32_t>(status));
  return call.check(status);
}
