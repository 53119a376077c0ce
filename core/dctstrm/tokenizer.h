// The text stream reader's tokenizer: the stream's bytes pulled from the
// caller's read callback in blocks of 1024, the byte-order mark of a UTF-16
// stream, the character set of a byte-oriented one, and the tokens cut at the
// delimiters the grammar asks for. What the tokens mean is the grammar's
// (reader.cpp).
#ifndef VXCOM_CORE_DCTSTRM_TOKENIZER_H
#define VXCOM_CORE_DCTSTRM_TOKENIZER_H

#include <vxcom/vxedct.h>

#include <cstddef>
#include <cstdint>

#include "core/dctstrm/dctstrm_internal.h"

namespace vx::dctstrm {

// Delimiter sets a token ends at.
enum : unsigned { kAtEquals = 1, kAtLineFeed = 2, kAtBlank = 4 };

class Tokenizer {
 public:
  // Reads the stream of format (kFormatBytes .. kFormatUtf16Be) for dct,
  // whose callback_result takes each result of read. The heap of dct's
  // resource serves every buffer; a converter is asked of its broker.
  Tokenizer(EdctDct *dct, vx_edct_read_callback read, uint32_t format, void *user,
            CallFrame &trace);
  ~Tokenizer();
  Tokenizer(const Tokenizer &) = delete;
  Tokenizer &operator=(const Tokenizer &) = delete;

  // Allocates the block and, in a UTF-16 stream, reads its first unit: a
  // byte-order mark is dropped, any other unit is held for the first token.
  vx_status open();

  // Reads the next token that is not empty after trimming; at the end of the
  // stream the (possibly empty) last token is the result, with kEndOfStream.
  // With quoting, quotes and backslashes keep what they enclose or escape.
  vx_status read_token(unsigned ends, bool quoting);
  bool token_empty() const { return wide_stream_ ? raw_wide_.empty() : raw_bytes_.empty(); }
  // Whether the last token began a line.
  bool token_on_new_line() const { return token_on_new_line_; }
  // The token as 0-terminated wide text, good until the next token_wide or
  // take_wide.
  vx_status token_wide(const vx_wchar **text);
  // The token as bytes: as they stand in a byte-oriented stream, as UTF-8
  // from a UTF-16 one.
  vx_status token_data(const char **bytes, size_t *size);
  // Exchanges the wide text token_wide gave with to, so that the caller
  // keeps it without a copy.
  void take_wide(Wide &to) { text_.swap(to); }

  // Selects the character set named (wide text) for the bytes that follow in
  // a byte-oriented stream (a UTF-16 stream has none). The grammar's
  // characters are taken into the set's bytes when the next token is read,
  // so a stream that ends here asks for no converter.
  vx_status select_charset(const vx_wchar *name);
  // Releases the converter; its failure is returned.
  vx_status release_charset() { return charset_.release(); }

  // The heap of the dictionary's resource, which serves every buffer of the
  // read.
  vx_heap heap() const { return heap_; }

 protected:
  // ---- the observer (dctstrm_internal.h) ----
  // Tells the thread's observer, if the call began with one.
  void note(StrmNote what, uint32_t line, const vx_wchar *detail = nullptr,
            const vx_wchar *value = nullptr) {
    if (watch_ != nullptr) watch_->note(watch_->context, what, line, detail, value);
  }
  // Tells the observer and gives the format's failure.
  vx_status refuse(StrmNote what, uint32_t line, const vx_wchar *detail = nullptr,
                   const vx_wchar *value = nullptr) {
    note(what, line, detail, value);
    return kEdctUnknownFormat;
  }
  // A conversion the character set refused.
  void note_charset_failure();
  // Bytes of a stream without a character set that are not UTF-8.
  void note_if_not_utf8(const char *bytes, size_t size);

  // Whether the call began with an observer (only then are lines counted).
  bool watched() const { return watch_ != nullptr; }
  // The line the last token began in.
  uint32_t token_line() const { return token_line_; }
  // Where the CharacterSet stood, for the notes its converter gives.
  void set_charset_line(uint32_t line) { charset_line_ = line; }
  // Whether blanks outside quotes stood between parts of the last token.
  bool token_gap() const { return token_gap_; }
  // Whether the last token's first unit stood inside quotes or was escaped.
  bool token_literal_start() const { return token_literal_start_; }

 private:
  // The characters the grammar reacts to, in the stream's own units.
  struct Specials {
    uint32_t equals = '=', line_feed = '\n', blank = ' ', tab = '\t', quote = '"', backslash = '\\',
             carriage_return = '\r';
  };

  // What a byte of a byte-oriented stream may mean to the tokenizer: the
  // delimiter bits above, and these. A byte with none of the bits a token's
  // state looks for is plain text, which the tokenizer copies in runs.
  enum : uint8_t { kIsQuote = 8, kIsBackslash = 16, kIsCarriageReturn = 32 };

  vx_status refill();
  vx_status next_byte(uint32_t *byte) {
    if (pos_ == fill_) {
      vx_status status = refill();
      if (status != VX_OK) return status;
    }
    *byte = block_[pos_++];
    return VX_OK;
  }
  vx_status next_char(uint32_t *c) {
    vx_status status = wide_stream_ ? next_unit(c) : next_byte(c);
    if (watch_ != nullptr && status == VX_OK && *c == specials_.line_feed) ++line_feeds_;
    return status;
  }
  vx_status next_unit(uint32_t *c);
  template <class T>
  vx_status collect(HeapBuffer<T> &buffer, unsigned ends, bool quoting);
  vx_status take_specials();
  void classify_bytes();
  bool is_delimiter(uint32_t c, unsigned ends) const {
    return ((ends & kAtEquals) && c == specials_.equals) ||
           ((ends & kAtLineFeed) && c == specials_.line_feed) ||
           ((ends & kAtBlank) && (c == specials_.blank || c == specials_.tab));
  }

  vx_heap heap_;
  int32_t *callback_result_;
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
  Bytes scratch_;    // a UTF-16 token as UTF-8, a character set's name or character

  // The thread's observer when the call began; without one nothing below is
  // counted and the tokenizer copies plain text in runs.
  const StrmWatch *watch_ = strm_watch();
  uint32_t token_line_ = 1;           // the line the last token began in
  uint32_t charset_line_ = 1;         // the line of the CharacterSet
  bool token_gap_ = false;            // blanks outside quotes stand between parts of the token
  bool token_literal_start_ = false;  // its first unit stood inside quotes or was escaped
  uint32_t line_feeds_ = 0;           // line feeds read so far, counted for the observer only
  uint32_t not_utf8_line_ = 0;        // the last line told to hold bytes that are not UTF-8
};

}  // namespace vx::dctstrm

#endif  // VXCOM_CORE_DCTSTRM_TOKENIZER_H
