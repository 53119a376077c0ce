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
//
// This file is the grammar; the tokens come from the tokenizer (bytes,
// byte-order mark, character set: tokenizer.h).
#include "core/dctstrm/dctstrm_internal.h"
#include "core/dctstrm/tokenizer.h"
#include "core/edct/dct_frame.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx::dctstrm {
namespace {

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

// ASCII text as wide text for a note (at most 63 characters).
struct AsciiWide {
  explicit AsciiWide(const char *text) {
    size_t i = 0;
    for (; text[i] != 0 && i + 1 < sizeof units / sizeof units[0]; ++i) {
      units[i] = static_cast<unsigned char>(text[i]);
    }
    units[i] = 0;
  }
  vx_wchar units[64];
};

// Copies 0-terminated wide text into a buffer (an empty buffer stands for no
// text).
bool set_wide(Wide &to, const vx_wchar *text) {
  to.clear();
  if (text == nullptr || *text == 0) return true;
  return to.append(text, plat::wstr_len(text) + 1);
}

// The grammar over the tokens of the stream: the reader is its tokenizer
// with the sections and data lines on top.
class Reader : public Tokenizer {
 public:
  Reader(vx_handle handle, EdctDct *dct, vx_edct_read_callback read, uint32_t format, void *user,
         CallFrame &trace)
      : Tokenizer(dct, read, format, user, trace),
        handle_(handle),
        dct_(dct),
        data_(heap()),
        name_(heap()),
        description_(heap()),
        character_set_(heap()),
        language_(heap()),
        engine_(heap()),
        model_(heap()),
        key_(heap()),
        pending_data_(heap()),
        pending_spans_(heap()) {}

  vx_status run();

 private:
  // ---- grammar ----
  vx_status read_value(unsigned ends, bool quoting);
  vx_status start();
  vx_status read_section(SectionEnd *end);
  vx_status apply(const vx_wchar *key, const vx_wchar *value);
  vx_status read_data(SectionEnd *end);
  vx_status read_entry_data();
  vx_status read_hex_data();
  vx_status activate_charset();

  // ---- the observer ----
  void note_if_alone() {
    if (watched() && token_on_new_line() && !token_empty()) {
      note(StrmNote::kKeyAlone, key_line_, key_.data());
    }
  }
  vx_status refuse_representation();

  // ---- entries ----
  vx_status hold_entry();
  vx_status add_pending();
  vx_status finish();

  vx_handle handle_;
  EdctDct *dct_;  // the record behind handle_, held by this call
  Bytes data_;    // the current entry's data

  Wide name_, description_, character_set_;  // the info record
  Bytes language_, engine_, model_;          // the entry template's texts
  vx_edct_entry template_{EDCT_ANY, EDCT_ANY, EDCT_ANY, nullptr, nullptr, nullptr, nullptr, 0};

  // The lines of the current key read but not yet added: their data back to
  // back, and an (offset, size) pair per line.
  Wide key_;
  Bytes pending_data_;
  HeapBuffer<size_t> pending_spans_;
  bool add_failed_ = false;

  // For the observer (counted only while there is one, as the tokenizer's).
  uint32_t key_line_ = 1;      // the line of the current key
  uint32_t section_line_ = 1;  // the line of the last "[Header]" or "[SubHeader]"
};

// Reads a key's value or a data line's data. When the key's line has nothing
// left, the next non-blank line supplies it, but never a line that starts a
// section: the key then has no value, and the section's line is not read as
// text (nor what follows it as keys and data).
vx_status Reader::read_value(unsigned ends, bool quoting) {
  vx_status status = read_token(ends, quoting);
  if (failed(status) || !token_on_new_line() || token_empty()) return status;
  const vx_wchar *text = nullptr;
  vx_status widened = token_wide(&text);
  // Bytes the character set cannot hold are no section line; byte data
  // keeps them as they are.
  if (widened == kEdctNoMemory) return widened;
  if (!failed(widened) && is_section_marker(text)) {
    return refuse(StrmNote::kNoValue, key_line_, key_.data());
  }
  note_if_alone();
  return status;
}

// At the end of a section the CharacterSet governs what is read after it.
vx_status Reader::activate_charset() {
  if (character_set_.empty()) return VX_OK;
  return select_charset(character_set_.data());
}

// ---- sections ------------------------------------------------------------------------

vx_status Reader::apply(const vx_wchar *key, const vx_wchar *value) {
  Wide *info = nullptr;
  if (equals_ascii(key, "Name")) info = &name_;
  if (equals_ascii(key, "Description")) info = &description_;
  if (equals_ascii(key, "CharacterSet")) info = &character_set_;
  if (info != nullptr) {
    // The dictionary's own texts take precedence, and so do earlier lines.
    if (info == &character_set_ && info->empty()) set_charset_line(token_line());
    if (info->empty() && !set_wide(*info, value)) return kEdctNoMemory;
    return VX_OK;
  }
  Bytes *text = nullptr;
  if (equals_ascii(key, "Language")) text = &language_;
  if (equals_ascii(key, "Engine")) text = &engine_;
  if (equals_ascii(key, "Model")) text = &model_;
  if (text != nullptr) {
    uint32_t size = utf8_size(value);
    if (text == &model_ && size > kModelBlock) {
      note(StrmNote::kModelTooLong, token_line());
      return kEdctNoMemory;
    }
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
    return refuse(content ? StrmNote::kUnknownContent : StrmNote::kUnknownRepresentation,
                  token_line(), value);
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
      section_line_ = token_line();
      break;
    }
    // A key line cut short by the end of the stream counts as missing, and
    // an unknown key fails before its value is read.
    if (!known_key(key)) return refuse(StrmNote::kUnknownKey, token_line(), key);
    if (status == kEndOfStream) return refuse(StrmNote::kCutOff, token_line(), key);
    if (!set_wide(key_, key)) return kEdctNoMemory;
    key_line_ = token_line();
    status = read_value(kAtLineFeed, false);
    if (failed(status)) return status;
    if (status == kEndOfStream) return refuse(StrmNote::kCutOff, key_line_, key_.data());
    const vx_wchar *value = nullptr;
    if (failed(status = token_wide(&value))) return status;
    if (failed(status = apply(key_.data(), value))) return status;
  }
  key_.clear();
  return activate_charset();
}

// ---- data ----------------------------------------------------------------------------------

vx_status Reader::read_hex_data() {
  for (bool first = true;; first = false) {
    vx_status status = read_token(kAtLineFeed, false);
    if (failed(status)) return status;
    if (first) note_if_alone();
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
      int high = plat::hex_digit(static_cast<unsigned char>(line[i]));
      int low = plat::hex_digit(static_cast<unsigned char>(line[i + 1]));
      if (high < 0 || low < 0) {
        const vx_wchar pair[3] = {static_cast<unsigned char>(line[i]),
                                  static_cast<unsigned char>(line[i + 1]), 0};
        return refuse(StrmNote::kBadHex, token_line(), pair);
      }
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
  if (content == EDCT_ANY) return refuse(StrmNote::kNoContent, section_line_);
  if (content == EDCT_CONTENT_USERWORDS) {
    if (repr != EDCT_REPR_BINARY) return refuse_representation();
    return read_hex_data();
  }
  if (content == EDCT_CONTENT_BROAD_NARROWS) {
    if (repr != EDCT_REPR_SZZ_STRING) return refuse_representation();
    status = read_token(kAtLineFeed, false);
    if (failed(status)) return status;
    note_if_alone();
    const char *text = nullptr;
    size_t size = 0;
    vx_status got = token_data(&text, &size);
    if (failed(got)) return got;
    if (size < 2 || text[0] != '/' || text[1] != '/') {
      return refuse(StrmNote::kBadList, token_line());
    }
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
    if (repr != EDCT_REPR_SZ_STRING && repr != EDCT_REPR_WSZ_STRING) {
      return refuse_representation();
    }
    status = read_value(kAtLineFeed, true);
    if (failed(status)) return status;
    if (watched() && token_gap()) note(StrmNote::kExtraFields, token_line(), key_.data());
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
      section_line_ = token_line();
      break;
    }
    if (watched() && key[0] == '#' && !token_literal_start()) {
      note(StrmNote::kCommentLike, token_line(), key);
    }
    key_line_ = token_line();
    if (key_.empty() || plat::wstr_cmp(key, key_.data()) != 0) {
      if (failed(status = add_pending())) return status;
      // The token's text becomes the current key without a copy.
      take_wide(key_);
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
    // A dictionary that collects its adds has no Notify and is held by this
    // call alone: its entries go into the log without a call of their own.
    if (edct_Collecting(dct_)) {
      uint32_t reason = 0;
      status = edct_AddEntry_RWDCT(dct_, key_.data(), &entry, &reason);
    } else {
      status = edct_DctAddEntry(handle_, key_.data(), &entry, 1);
    }
    if (failed(status)) add_failed_ = true;
  }
  pending_data_.clear();
  pending_spans_.clear();
  return status;
}

// ---- the observer ---------------------------------------------------------------------------

// A data line whose sub-headers gave a Content but no Representation that
// fits it.
vx_status Reader::refuse_representation() {
  const uint32_t content = template_.content, repr = template_.representation;
  if (repr == EDCT_ANY) return refuse(StrmNote::kNoRepresentation, section_line_);
  const AsciiWide content_name(content < kContentCount ? kContentNames[content] : "");
  const AsciiWide repr_name(repr < kReprCount ? kReprNames[repr] : "");
  return refuse(StrmNote::kReprMismatch, section_line_, content_name.units, repr_name.units);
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
  return open();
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
    if (status == kEndOfStream || !equals_ascii(first, "[Header]")) {
      status = refuse(StrmNote::kNoHeader, token_line(), first);
    }
    section_line_ = token_line();
  }
  SectionEnd end = SectionEnd::kStream;
  if (!failed(status)) status = read_section(&end);
  if (!failed(status) && end == SectionEnd::kData) status = read_data(&end);
  while (!failed(status) && end == SectionEnd::kSubHeader) {
    status = read_section(&end);
    if (!failed(status) && end != SectionEnd::kData) {
      status = refuse(StrmNote::kNoData, section_line_);
    }
    if (!failed(status)) status = read_data(&end);
  }
  if (failed(status)) {
    // Whole lines read before the failure stay added, as the lines before
    // them did.
    if (!add_failed_) add_pending();
    return status;
  }
  status = finish();
  vx_status released = release_charset();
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
