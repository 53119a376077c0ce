// Fixed-size UTF-16 lines for the records and the capture files. Lines that do
// not fit are shortened at the end of their buffer; the shortening never
// leaves half a surrogate pair, and end_line keeps the line feed, so an
// over-long record is still exactly one whole line.
#include "core/debug/debug_internal.h"
#include "core/platform/platform.h"

namespace vx::dbg {

void LineBuilder::trim_after_cut() {
  if (length_ > 0 && is_high_surrogate(buffer_[length_ - 1])) --length_;
  buffer_[length_] = 0;
}

void LineBuilder::text(const vx_wchar *text) {
  if (text == nullptr) return;
  size_t n = plat::wstr_len(text);
  size_t room = capacity_ - 1 - length_;
  bool cut = n > room;
  if (cut) n = room;
  for (size_t i = 0; i < n; ++i) buffer_[length_ + i] = text[i];
  length_ += n;
  buffer_[length_] = 0;
  if (cut) trim_after_cut();
}

bool LineBuilder::vformat(const vx_wchar *format, va_list args) {
  size_t room = capacity_ - length_;
  int needed = plat::wide_vformat(buffer_ + length_, room, format, args);
  if (needed < 0) {
    buffer_[length_] = 0;
    return false;
  }
  if (static_cast<size_t>(needed) < room) {
    length_ += static_cast<size_t>(needed);
  } else {
    length_ = capacity_ - 1;
    trim_after_cut();
  }
  return true;
}

void LineBuilder::format(const vx_wchar *format, ...) {
  va_list args;
  va_start(args, format);
  vformat(format, args);
  va_end(args);
}

void LineBuilder::end_line() {
  if (length_ > 0 && buffer_[length_ - 1] == u'\n') return;
  add_line_feed();
}

void LineBuilder::add_line_feed() {
  if (length_ == capacity_ - 1) {
    // Full: the feed takes the place of the last character (of both units
    // when that character is a surrogate pair).
    --length_;
    if (length_ > 0 && is_high_surrogate(buffer_[length_ - 1])) --length_;
  }
  buffer_[length_++] = u'\n';
  buffer_[length_] = 0;
}

}  // namespace vx::dbg
