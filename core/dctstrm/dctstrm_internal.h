// What the text stream reader and writer share: heap buffers that grow, the
// character set of byte-oriented text (the dictionaries' UTF-8, or a
// converter component reached through the broker), and the names of the
// stream format.
#ifndef VXCOM_CORE_DCTSTRM_DCTSTRM_INTERNAL_H
#define VXCOM_CORE_DCTSTRM_DCTSTRM_INTERNAL_H

#include <vxcom/vxcomponent.h>
#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>
#include <vxcom/vxstatus.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/debug/callframe.h"
#include "core/edct/edct_internal.h"
#include "core/services/status.h"

namespace vx::dctstrm {

inline constexpr vx_status kEdctUnexpected = VX_EDCT_UNEXPECTED;
inline constexpr vx_status kEdctNotImplemented = VX_EDCT_NOT_IMPLEMENTED;
inline constexpr vx_status kBrkInvalidComponent = VX_BRK_INVALID_COMPONENT;
inline constexpr vx_status kBrkTagNotFound = VX_BRK_TAG_NOT_FOUND;

// Both callbacks move the stream in blocks of this many bytes.
inline constexpr uint32_t kBlockSize = 1024;

// The private success word that marks the end of the stream while reading.
inline constexpr vx_status kEndOfStream = success_own(kModEdct, 0, own::edct::kEndOfStream);

// Stream formats (argument of both stream calls).
inline constexpr uint32_t kFormatBytes = 0;  // 0 and 1: UTF-8 or the CharacterSet
inline constexpr uint32_t kFormatUtf16Le = 2;
inline constexpr uint32_t kFormatUtf16Be = 3;
inline constexpr uint32_t kFormatLast = kFormatUtf16Be;

inline bool host_is_little_endian() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }

// No single token, entry or converted text may pass this many bytes: a
// stream that holds one (a line of 64 MB without a line feed, say) is refused
// with the allocation status instead of being allowed to exhaust memory.
inline constexpr size_t kMaxTextBytes = size_t{64} << 20;

extern const vx_wchar *const kStrmFile;  // source-path label of the inner trace

// ---- heap buffers ----------------------------------------------------------------

// A growable array of T on a resource's heap, released with the buffer. It
// grows by doubling (at least by the 100 units a token grows by), so a long
// token costs linear time; growing past kMaxTextBytes fails like a failed
// allocation.
template <class T>
class HeapBuffer {
 public:
  explicit HeapBuffer(vx_heap heap) : heap_(heap) {}
  ~HeapBuffer() {
    if (data_ != nullptr) heap_Free(heap_, data_);
  }
  HeapBuffer(const HeapBuffer &) = delete;
  HeapBuffer &operator=(const HeapBuffer &) = delete;

  T *data() { return data_; }
  const T *data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  T &operator[](size_t i) { return data_[i]; }
  const T &operator[](size_t i) const { return data_[i]; }
  T back() const { return data_[size_ - 1]; }
  void pop_back() { --size_; }
  void truncate(size_t n) { size_ = n; }
  // Exchanges the contents of two buffers on the same heap.
  void swap(HeapBuffer &other) {
    T *data = data_;
    data_ = other.data_;
    other.data_ = data;
    size_t n = size_;
    size_ = other.size_;
    other.size_ = n;
    n = capacity_;
    capacity_ = other.capacity_;
    other.capacity_ = n;
  }

  // Room for n units in all.
  bool reserve(size_t n) { return n <= capacity_ || grow(n); }
  bool push(T c) {
    if (size_ == capacity_ && !grow(size_ + 1)) return false;
    data_[size_++] = c;
    return true;
  }
  bool append(const T *units, size_t n) {
    if (!reserve(size_ + n)) return false;
    if (n != 0) std::memcpy(data_ + size_, units, n * sizeof(T));
    size_ += n;
    return true;
  }
  // Makes n further units writable at data() + size(); commit() counts them.
  T *extend(size_t n) { return reserve(size_ + n) ? data_ + size_ : nullptr; }
  void commit(size_t n) { size_ += n; }

 private:
  bool grow(size_t need) {
    if (need > kMaxTextBytes / sizeof(T)) return false;
    size_t capacity = capacity_ * 2;
    if (capacity < capacity_ + 100) capacity = capacity_ + 100;
    if (capacity < need) capacity = need;
    if (capacity > kMaxTextBytes / sizeof(T)) capacity = kMaxTextBytes / sizeof(T);
    auto *grown = static_cast<T *>(heap_Realloc(heap_, data_, capacity * sizeof(T)));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = capacity;
    return true;
  }

  vx_heap heap_;
  T *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

using Bytes = HeapBuffer<char>;
using Wide = HeapBuffer<vx_wchar>;

// ---- watching the reader and the writer ------------------------------------------------
// What a stream call did not say through its status: why a read or write
// failed, and what the reader took without a word although the text most
// likely meant something else, each with the number of the line it concerns
// (1 for the first; 0 where there is no line, as in the writer). Told to an
// observer per thread, so that a tool can show a user the cause; with none
// set, a stream call pays one thread-local read and one test per unit it
// looks at singly.

enum class StrmNote {
  // Why the call failed (the note comes before the failure returns).
  kNoHeader,               // the first line is no "[Header]"; detail: that line
  kUnknownKey,             // detail: the key
  kNoValue,                // a key without a value; detail: the key
  kCutOff,                 // the stream ends in the line of a key, before its line end
  kUnknownContent,         // detail: the value
  kUnknownRepresentation,  // detail: the value
  kNoContent,              // a data line while no sub-header gave a Content
  kNoRepresentation,       // a data line while no sub-header gave a Representation
  kReprMismatch,           // detail: the Content, value: the Representation it cannot have
  kModelTooLong,           // a Model of more than 128 bytes
  kNoData,                 // a "[SubHeader]" section without its "[Data]" line
  kBadHex,                 // detail: the two characters that are no hex byte
  kBadList,                // a BROAD_NARROWS data line that does not start with "//"
  kHalfUnit,               // a UTF-16 stream that ends in the middle of a unit
  kNoConverter,            // no component of that name; detail: the character set
  kNotConverter,           // a component that is no converter; detail: the character set
  kNotSingleByte,          // detail: the character set, which cannot carry the format
  kCannotRead,             // bytes the character set (detail) cannot convert
  kCannotWrite,            // detail: the character set, value: the character it cannot hold
  // What the reader accepted.
  kNotUtf8,      // bytes that do not read back as themselves as UTF-8 (no CharacterSet)
  kOpenQuote,    // a quote still open at the end of its line: the next line joins the text
  kKeyAlone,     // a key alone on its line took the next line as its value; detail: key
  kExtraFields,  // a data line with more fields than its data has; detail: the key
  kCommentLike,  // a data line that starts with '#': a key, not a comment; detail: the key
};

struct StrmWatch {
  void (*note)(void *context, StrmNote what, uint32_t line, const vx_wchar *detail,
               const vx_wchar *value);
  void *context;
};

// Sets the calling thread's observer (null: none).
void strm_set_watch(const StrmWatch *watch);
// The calling thread's observer, or null.
const StrmWatch *strm_watch();

// ---- character sets ----------------------------------------------------------------

// The character set of byte-oriented text. Without a name, or with "utf-8",
// it is the dictionaries' own UTF-8; any other name is the broker string of a
// converter component, asked for on the resource's broker object with
// interface id 0. The converter is asked for when the first text is
// converted, so a stream with nothing to convert (a header alone) needs none,
// and is then held until the character set changes or the stream call ends:
// asking the broker per item would load and unload the converter's module
// for every key.
//
// The name comes from a stream or a dictionary, so it may name any
// component: only one whose header says COMPTYPE "CHARSET" is loaded and
// called (see vxcomponent.h); any other is refused with 0x80150101 and the
// reason traced in the stream call's frame.
class Charset {
 public:
  Charset(vx_rsrc_record *resource, CallFrame &trace) : resource_(resource), trace_(trace) {}
  ~Charset() { release(); }
  Charset(const Charset &) = delete;
  Charset &operator=(const Charset &) = delete;

  // Selects the character set named by name (UTF-8 bytes) for the texts
  // that follow; the same name again changes nothing. A failure to release
  // the converter of the set before is returned.
  vx_status select(const char *name);
  // Whether texts pass through a converter (a set other than UTF-8 is
  // selected), whether or not it has been asked for yet.
  bool converts() const { return name_ != nullptr; }
  // Appends the bytes of the 0-terminated text (without terminator) to out.
  vx_status to_bytes(const vx_wchar *text, Bytes &out);
  // Replaces out with the 0-terminated wide form of the 0-terminated bytes.
  vx_status to_wide(const char *text, Wide &out);
  // Releases the converter; its failure is returned.
  vx_status release();
  // After a failure of to_wide or to_bytes: whether the character set
  // caused it, and how (kNoConverter, kNotConverter or kCannotRead). A
  // character that to_bytes cannot write it tells the thread's observer
  // itself (kCannotWrite).
  bool problem(StrmNote *what) const {
    *what = problem_;
    return has_problem_;
  }
  const char *name() const { return name_; }

 private:
  // Asks the broker for the selected set's converter, once; its failure is
  // returned.
  vx_status acquire();
  void note_unwritable(const vx_wchar *text);

  vx_rsrc_record *resource_;
  CallFrame &trace_;
  const vx_converter_table *table_ = nullptr;
  void *interface_ = nullptr;
  char *name_ = nullptr;  // heap copy of the selected set's name
  bool has_problem_ = false;
  StrmNote problem_ = StrmNote::kNoHeader;
};

// "utf-8" in any case of letters: the dictionaries' own encoding, for which
// no converter is asked. (A header written "UTF-8" by a person means the
// same.)
bool is_utf8_name(const char *name);

// ---- names of the stream format ------------------------------------------------------

inline constexpr const char *kContentNames[] = {
    "EDCT_CONTENT_BROAD_NARROWS", "EDCT_CONTENT_USERWORDS", "EDCT_CONTENT_ORTHOGRAPHIC"};
inline constexpr const char *kReprNames[] = {"EDCT_REPR_SZZ_STRING", "EDCT_REPR_BINARY",
                                             "EDCT_REPR_SZ_STRING", "EDCT_REPR_WSZ_STRING"};
inline constexpr uint32_t kContentCount = 3;
inline constexpr uint32_t kReprCount = 4;

// Size of the Model block the reader builds: the value, its terminator and
// blanks up to and including the last byte.
inline constexpr uint32_t kModelBlock = 129;

}  // namespace vx::dctstrm

#endif  // VXCOM_CORE_DCTSTRM_DCTSTRM_INTERNAL_H
