// The text stream reader's tokenizer (tokenizer.h): blocks from the read
// callback, units of the stream's format, and tokens trimmed of the blanks
// that stood outside quotes.
#include "core/dctstrm/tokenizer.h"

#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx::dctstrm {

namespace {

// Whether bytes read back as themselves through the dictionaries' UTF-8
// (each UTF-16 unit by itself): what does not was not written as UTF-8, and
// the lenient decoding turns it into other text.
bool utf8_round_trips(const char *text, size_t size) {
  const auto *at = reinterpret_cast<const unsigned char *>(text);
  const auto *end = at + size;
  while (at < end) {
    const unsigned char *start = at;
    if (*at == 0) {
      ++at;
      continue;
    }
    // The decoder takes the length from the lead byte; the text need not be
    // 0-terminated, so a unit cut off by its end is looked at no further.
    const size_t length = *at < 0x80 ? 1 : *at < 0xE0 ? 2 : 3;
    if (length > static_cast<size_t>(end - at)) return false;
    const vx_wchar unit[2] = {utf8_next_unit(&at), 0};
    char again[4];
    const uint32_t written = wide_to_utf8(unit, again) - 1;
    if (written != static_cast<uint32_t>(at - start) || std::memcmp(again, start, written) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

Tokenizer::Tokenizer(EdctDct *dct, vx_edct_read_callback read, uint32_t format, void *user,
                     CallFrame &trace)
    : heap_(edct_heap(dct)),
      callback_result_(&dct->callback_result),
      read_(read),
      user_(user),
      wide_stream_(format == kFormatUtf16Le || format == kFormatUtf16Be),
      little_endian_(format == kFormatUtf16Le),
      charset_(dct->resource, trace),
      raw_bytes_(heap_),
      raw_wide_(heap_),
      text_(heap_),
      scratch_(heap_) {
  classify_bytes();
}

Tokenizer::~Tokenizer() {
  if (block_ != nullptr) heap_Free(heap_, block_);
}

vx_status Tokenizer::open() {
  block_ = static_cast<unsigned char *>(heap_Alloc(heap_, kBlockSize));
  if (block_ == nullptr) return kEdctNoMemory;
  if (wide_stream_) {
    uint32_t first = 0;
    // Not next_char: a held first unit is read (and counted) again later.
    vx_status status = next_unit(&first);
    if (failed(status)) return status;
    if (status == VX_OK && first != 0xFEFF) {
      held_unit_ = first;
      has_held_unit_ = true;
    }
  }
  return VX_OK;
}

vx_status Tokenizer::refill() {
  if (at_end_) return kEndOfStream;
  uint32_t count = kBlockSize;
  int32_t result = read_(user_, block_, &count);
  *callback_result_ = result;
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

vx_status Tokenizer::next_unit(uint32_t *c) {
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
  if (status == kEndOfStream) return refuse(StrmNote::kHalfUnit, line_feeds_ + 1);
  if (status != VX_OK) return status;
  *c = little_endian_ ? (first | second << 8) : (first << 8 | second);
  return VX_OK;
}

void Tokenizer::classify_bytes() {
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
vx_status Tokenizer::collect(HeapBuffer<T> &buffer, unsigned ends, bool quoting) {
  buffer.clear();
  size_t first_kept = SIZE_MAX;  // first unit that stood inside quotes or escaped
  size_t last_kept = 0;          // one past the last such unit
  bool inside = false;
  bool after_quote = false;
  // For the observer: where the open quote began, whether a blank outside
  // quotes waits for more text, whether text came before it, and whether
  // blanks stood between two parts.
  uint32_t quote_line = 0;
  bool quote_told = false, blank_pending = false, content = false, gap = false;
  vx_status status = VX_OK;
  for (;;) {
    if (sizeof(T) == 1 && watch_ == nullptr) {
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
      if (watch_ != nullptr) {
        if (inside) quote_line = line_feeds_ + 1;
        gap = gap || blank_pending;
        blank_pending = false;
        content = true;
      }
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
    if (watch_ != nullptr) {
      if (inside && c == specials_.line_feed && !quote_told) {
        note(StrmNote::kOpenQuote, quote_line);
        quote_told = true;
      }
      if (!inside && !escaped && (c == specials_.blank || c == specials_.tab)) {
        blank_pending = content;
      } else {
        gap = gap || blank_pending;
        blank_pending = false;
        content = true;
      }
    }
    if (inside || escaped) {
      if (first_kept == SIZE_MAX) first_kept = buffer.size();
      last_kept = buffer.size() + 1;
    }
    if (!buffer.push(static_cast<T>(c))) return kEdctNoMemory;
  }
  if (failed(status)) return status;
  if (inside && watch_ != nullptr && !quote_told) note(StrmNote::kOpenQuote, quote_line);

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
  token_gap_ = gap;
  token_literal_start_ = first_kept == begin;
  return status;
}

vx_status Tokenizer::read_token(unsigned ends, bool quoting) {
  if (specials_due_) {
    vx_status status = take_specials();
    if (failed(status)) return status;
  }
  for (;;) {
    token_on_new_line_ = at_line_start_;
    token_line_ = line_feeds_ + 1;
    vx_status status =
        wide_stream_ ? collect(raw_wide_, ends, quoting) : collect(raw_bytes_, ends, quoting);
    if (status != VX_OK || !token_empty()) return status;
  }
}

// The token as 0-terminated wide text (in text_).
vx_status Tokenizer::token_wide(const vx_wchar **text) {
  if (wide_stream_) {
    text_.clear();
    if (!text_.append(raw_wide_.data(), raw_wide_.size()) || !text_.push(0)) return kEdctNoMemory;
  } else {
    if (!raw_bytes_.push(0)) return kEdctNoMemory;
    vx_status status = charset_.to_wide(raw_bytes_.data(), text_);
    raw_bytes_.pop_back();
    if (failed(status)) {
      note_charset_failure();
      return status;
    }
    if (watch_ != nullptr && !charset_.converts()) {
      note_if_not_utf8(raw_bytes_.data(), raw_bytes_.size());
    }
  }
  *text = text_.data();
  return VX_OK;
}

vx_status Tokenizer::token_data(const char **bytes, size_t *size) {
  if (!wide_stream_) {
    *bytes = raw_bytes_.data();
    *size = raw_bytes_.size();
    if (watch_ != nullptr && !charset_.converts()) note_if_not_utf8(*bytes, *size);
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

vx_status Tokenizer::select_charset(const vx_wchar *name) {
  if (wide_stream_) return VX_OK;
  scratch_.clear();
  char *at = scratch_.extend(utf8_size(name));
  if (at == nullptr) return kEdctNoMemory;
  wide_to_utf8(name, at);
  vx_status status = charset_.select(at);
  if (failed(status)) return status;
  specials_due_ = true;
  return VX_OK;
}

// The grammar's characters in the selected character set's bytes; a set in
// which one of them is not a single byte cannot carry the format.
vx_status Tokenizer::take_specials() {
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
    if (failed(status)) {
      note_charset_failure();
      return status;
    }
    if (scratch_.size() != 1) {
      Wide shown(heap_);
      vx_wchar *at = shown.extend(utf8_wide_length(charset_.name()));
      if (at != nullptr) utf8_to_wide(charset_.name(), at);
      note(StrmNote::kNotSingleByte, charset_line_, at);
      return kEdctNotImplemented;
    }
    *field = static_cast<unsigned char>(scratch_[0]);
  }
  classify_bytes();
  return VX_OK;
}

// ---- the observer ---------------------------------------------------------------------------

// A conversion the character set refused: a missing or wrong converter is the
// CharacterSet line's doing, bytes it cannot read are the token's.
void Tokenizer::note_charset_failure() {
  StrmNote what{};
  if (watch_ == nullptr || !charset_.problem(&what) || charset_.name() == nullptr) return;
  Wide shown(heap_);
  vx_wchar *at = shown.extend(utf8_wide_length(charset_.name()));
  if (at == nullptr) return;
  utf8_to_wide(charset_.name(), at);
  note(what, what == StrmNote::kCannotRead ? token_line_ : charset_line_, at);
}

void Tokenizer::note_if_not_utf8(const char *bytes, size_t size) {
  if (not_utf8_line_ == token_line_ || utf8_round_trips(bytes, size)) return;
  not_utf8_line_ = token_line_;
  note(StrmNote::kNotUtf8, token_line_);
}

}  // namespace vx::dctstrm
