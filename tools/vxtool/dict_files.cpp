// Opening the dictionaries of vxtool dict: images mapped in place, texts read
// through edct_DctReadStream.
#include "tools/vxtool/dict_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vxcom/vxservices.h>
#include <vxcom/vxstatus.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/broker/broker_internal.h"
#include "core/edct/collect.h"
#include "core/edct/image.h"
#include "tools/vxtool/commands.h"
#include "tools/vxtool/load_reason.h"
#include "tools/vxtool/status_text.h"
#include "tools/vxtool/tool_output.h"
#include "tools/vxtool/tool_text.h"

namespace vxtool {

int dict_fail(vx_status status, const std::string &what) {
  std::fprintf(stderr, "vxtool dict: %s: %s\n", status_line(status).c_str(), what.c_str());
  return kExitFailure;
}

// ---- converters ----------------------------------------------------------------------

namespace {

bool is_directory(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Both places are relative to the program's own directory, so that an
// installed vxtool never reaches the tree it was built in, however long that
// tree lives on. The build tree is the one whose CMakeCache.txt lies where
// the build puts it relative to the program.
ShippedClassDir shipped_class_dir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  std::string dir(exe);
  dir.erase(dir.rfind('/'));
  std::string installed = dir + "/" VX_COMPONENTS_FROM_BIN;
  if (is_directory(installed)) return {installed, "installed"};
  const std::string build = dir + "/" VX_BUILD_FROM_BIN;
  std::string classes = build + "/" VX_CLASSES_FROM_BUILD;
  if (is_file(build + "/CMakeCache.txt") && is_directory(classes)) return {classes, "build tree"};
  return {};
}

Converters::~Converters() {
  if (resource_.object != nullptr) rsrc_Close(resource_);
  if (object_ != nullptr) brk_ObjClose(object_);
  if (class_ != nullptr) brk_ClassClose(class_);
}

bool Converters::open(const std::string &class_dir) {
  std::string dir = class_dir.empty() ? shipped_class_dir().path : class_dir;
  directory_ = dir;
  if (!class_dir.empty() && !is_directory(dir)) {
    std::fprintf(stderr, "vxtool dict: %s: not a directory\n", dir.c_str());
    return false;
  }
  if (!dir.empty()) {
    const std::u16string wide = to_wide(dir.c_str());
    vx_status status = brk_ClassOpenEx(&class_, wide.c_str(), 0, 0, g_vxNullHandle, nullptr);
    if (VX_FAILED(status)) return dict_fail(status, dir), false;
    if (VX_FAILED(status = brk_ObjOpen(&object_, nullptr, nullptr, class_, nullptr))) {
      return dict_fail(status, dir), false;
    }
  }
  vx_status status = rsrc_Open(0, 0, object_, 0, &resource_);
  if (VX_FAILED(status)) return dict_fail(status, "resource"), false;
  return true;
}

std::vector<std::string> Converters::names() const {
  std::vector<std::string> out;
  if (class_ == nullptr) return out;
  for (const vx::BrkAddOn *a = class_->shared; a != nullptr; a = a->next) {
    if (to_utf8(a->comptype) == "CHARSET") out.push_back(to_utf8(a->broker_string));
  }
  return out;
}

std::string Converters::component_type(const std::string &name) const {
  if (object_ == nullptr) return "";
  const vx_wchar *type = nullptr;
  if (VX_FAILED(brk_TagQuery(object_, name.c_str(), u"COMPTYPE", &type))) return "";
  std::string out = to_utf8(type);
  brk_TagRelease(object_, type);
  return out;
}

bool parse_format(const std::string &name, uint32_t *format) {
  if (name == "utf8")
    *format = EDCT_STREAM_BYTES;
  else if (name == "utf16le")
    *format = EDCT_STREAM_UTF16LE;
  else if (name == "utf16be")
    *format = EDCT_STREAM_UTF16BE;
  else
    return false;
  return true;
}

// ---- what the stream calls tell ------------------------------------------------------------

using vx::dctstrm::StrmNote;

TextWatch::TextWatch() : watch_{on_note, this} { vx::dctstrm::strm_set_watch(&watch_); }

TextWatch::~TextWatch() { vx::dctstrm::strm_set_watch(nullptr); }

void TextWatch::on_note(void *context, StrmNote what, uint32_t line, const vx_wchar *detail,
                        const vx_wchar *value) {
  static_cast<TextWatch *>(context)->notes_.push_back({what, line,
                                                       detail != nullptr ? to_utf8(detail) : "",
                                                       value != nullptr ? to_utf8(value) : ""});
}

bool is_finding(StrmNote what) {
  return what == StrmNote::kNotUtf8 || what == StrmNote::kOpenQuote ||
         what == StrmNote::kKeyAlone || what == StrmNote::kExtraFields ||
         what == StrmNote::kCommentLike;
}

namespace {

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out.empty() ? "none" : out;
}

std::string values_of(const char *const *names, uint32_t count) {
  std::string out;
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0) out += ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

std::string note_text(const TextNote &n, const Converters &converters) {
  using vx::dctstrm::kContentCount;
  using vx::dctstrm::kContentNames;
  using vx::dctstrm::kReprCount;
  using vx::dctstrm::kReprNames;
  const std::string dir =
      converters.directory().empty() ? "no class directory" : converters.directory();
  switch (n.what) {
    case StrmNote::kNoHeader:
      return "not a dictionary text: no [Header] line";
    case StrmNote::kUnknownKey:
      if (!n.detail.empty() && n.detail[0] == '#') {
        return "unknown key " + n.detail + ": the text has no comments";
      }
      return "unknown key " + n.detail;
    case StrmNote::kNoValue:
      return "key " + n.detail + " has no value";
    case StrmNote::kCutOff:
      return "the text ends in the line of key " + n.detail + ", before its line end";
    case StrmNote::kUnknownContent:
      return "unknown Content value " + n.detail + " (the values are " +
             values_of(kContentNames, kContentCount) + ")";
    case StrmNote::kUnknownRepresentation:
      return "unknown Representation value " + n.detail + " (the values are " +
             values_of(kReprNames, kReprCount) + ")";
    case StrmNote::kNoContent:
      return "no Content line in this sub-header";
    case StrmNote::kNoRepresentation:
      return "no Representation line in this sub-header";
    case StrmNote::kReprMismatch:
      return "Content " + n.detail + " does not take Representation " + n.value;
    case StrmNote::kModelTooLong:
      return "the Model value is longer than 128 bytes";
    case StrmNote::kNoData:
      return "a sub-header without its [Data] line";
    case StrmNote::kBadHex:
      return "not a hex byte: " + n.detail;
    case StrmNote::kBadList:
      return "a BROAD_NARROWS data line does not start with //";
    case StrmNote::kHalfUnit:
      return "the UTF-16 text ends in the middle of a unit";
    case StrmNote::kNoConverter:
      return "no converter for character set " + n.detail + " in " + dir +
             "; available: " + joined(converters.names());
    case StrmNote::kNotConverter: {
      const std::string type = converters.component_type(n.detail);
      return "character set " + n.detail + " names a component of type " +
             (type.empty() ? "(none)" : type) + ", not a converter";
    }
    case StrmNote::kNotSingleByte:
      return "character set " + n.detail +
             " cannot carry the text: a character of the format is not one byte in it";
    case StrmNote::kCannotRead:
      return "bytes that character set " + n.detail + " cannot read";
    case StrmNote::kCannotWrite: {
      std::u16string wide = to_wide(n.value.c_str());
      uint32_t c = wide.empty() ? 0 : wide[0];
      if (wide.size() > 1 && c >= 0xD800 && c < 0xDC00) {
        c = 0x10000 + ((c - 0xD800) << 10) + (wide[1] - 0xDC00);
      }
      char code[16];
      std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(c));
      return std::string("character ") + code + " (" + n.value + ") cannot be written in " +
             n.detail;
    }
    case StrmNote::kNotUtf8:
      return "bytes that are not UTF-8, and the text names no CharacterSet: they read as other "
             "characters";
    case StrmNote::kOpenQuote:
      return "a quote is not closed before the end of its line: the next line joins the text";
    case StrmNote::kKeyAlone:
      return "key " + n.detail + " is alone on its line: the next line is taken as its value";
    case StrmNote::kExtraFields:
      return "more fields than the data has: the key is \"" + n.detail +
             "\" and the rest of the line its data (quote a key that holds blanks)";
    case StrmNote::kCommentLike:
      return "a line that starts with '#' is an entry of key \"" + n.detail +
             "\", not a comment: the text has no comments (quote a key that starts with '#')";
  }
  return "";
}

// ---- files -----------------------------------------------------------------------------

DictFile::~DictFile() {
  if (handle_.object != nullptr) edct_DctClose(handle_);
  if (mapped_) munmap(map_, size_);
}

namespace {

// "[Header]" after optional blanks, in UTF-8 or either UTF-16 order (with or
// without a mark): a text in that format. -1 when it is none.
int64_t text_format(const unsigned char *bytes, size_t size) {
  static const char kHeader[] = "[Header]";
  for (int width : {1, 2}) {
    for (int high_first : {0, 1}) {
      if (width == 1 && high_first) continue;
      size_t i = 0;
      auto unit = [&](size_t at) -> int {
        if (width == 1) return bytes[at];
        return high_first ? bytes[at] << 8 | bytes[at + 1] : bytes[at] | bytes[at + 1] << 8;
      };
      if (width == 2 && size >= 2 && unit(0) == 0xFEFF) i = 2;
      while (i + width <= size &&
             (unit(i) == ' ' || unit(i) == '\t' || unit(i) == '\r' || unit(i) == '\n')) {
        i += width;
      }
      size_t k = 0;
      while (kHeader[k] != 0 && i + width <= size && unit(i) == kHeader[k]) {
        i += width;
        ++k;
      }
      if (kHeader[k] == 0) {
        return width == 1   ? EDCT_STREAM_BYTES
               : high_first ? EDCT_STREAM_UTF16BE
                            : EDCT_STREAM_UTF16LE;
      }
    }
  }
  return -1;
}

// Feeds a text to the reader a line at a time (at most a block), so that a
// failure can name the line it happened in; shows progress for big inputs.
struct LineFeeder {
  const unsigned char *bytes;
  size_t size;
  size_t width;     // bytes per unit: 1, or 2 for UTF-16
  bool high_first;  // UTF-16 big-endian
  size_t at = 0;
  size_t lines = 0;    // line ends delivered before the current chunk
  size_t current = 0;  // line ends in the current chunk
  vx_handle dct{};
  bool progress = false;
  bool releasable = false;  // bytes is a mapping of the file, whose read pages may go
  size_t reads = 0;         // calls of read
  size_t released = 0;      // bytes of the mapping before this are handed back
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown = start;

  bool is_line_feed(size_t i) const {
    if (width == 1) return bytes[i] == '\n';
    return high_first ? bytes[i] == 0 && bytes[i + 1] == '\n'
                      : bytes[i] == '\n' && bytes[i + 1] == 0;
  }

  void show(bool last) {
    auto now = std::chrono::steady_clock::now();
    if (!last && now - shown < std::chrono::milliseconds(stderr_is_terminal() ? 500 : 5000)) {
      return;
    }
    shown = now;
    vx_edct_info info{};
    uint32_t entries = 0;
    if (!VX_FAILED(edct_DctGetInfo(dct, &info))) {
      entries = info.entry_count;
      edct_DctFreeInfo(dct, &info);
    }
    double seconds = std::chrono::duration<double>(now - start).count();
    // On a terminal the line rewrites itself; a log gets one line each time.
    const bool terminal = stderr_is_terminal();
    std::fprintf(stderr, "%svxtool dict: %zu lines, %u entries, %.0f lines/s%s",
                 terminal ? "\r" : "", lines, entries,
                 seconds > 0 ? static_cast<double>(lines) / seconds : 0.0,
                 last || !terminal ? "\n" : "");
  }

  static int32_t read(void *self, void *block, uint32_t *count) {
    auto *f = static_cast<LineFeeder *>(self);
    f->lines += f->current;
    f->current = 0;
    size_t end = f->at;
    size_t limit = f->size - f->at < *count ? f->size : f->at + *count;
    limit -= (limit - f->at) % f->width;
    while (end + f->width <= limit) {
      bool lf = f->is_line_feed(end);
      end += f->width;
      if (lf) {
        f->current = 1;
        break;
      }
    }
    // A unit cut off at the end of the file goes as it is.
    if (end == f->at && f->at < f->size) end = f->size;
    std::memcpy(block, f->bytes + f->at, end - f->at);
    *count = static_cast<uint32_t>(end - f->at);
    f->at = end;
    // The pages read are not needed again: a big text does not stay in
    // memory beside the dictionary it fills.
    constexpr size_t kRelease = size_t{4} << 20;
    if (f->releasable && f->at - f->released >= 2 * kRelease) {
      const size_t upto = (f->at - kRelease) & ~(kRelease - 1);
      madvise(const_cast<unsigned char *>(f->bytes) + f->released, upto - f->released,
              MADV_DONTNEED);
      f->released = upto;
    }
    // The clock is asked once in so many lines: per line it costs more than
    // reading the line.
    if (f->progress && (++f->reads & 1023) == 0) f->show(false);
    return 0;
  }
};

}  // namespace

// Maps the file privately (a scrambled image is unscrambled in the mapping,
// never in the file), or reads standard input whole.
bool DictFile::load() {
  if (path_ == "-") {
    char block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) bytes_.append(block, n);
    if (std::ferror(stdin)) {
      std::fprintf(stderr, "vxtool dict: standard input: %s\n", std::strerror(errno));
      return false;
    }
    size_ = bytes_.size();
    map_ = bytes_.data();
    return true;
  }
  const int fd = ::open(path_.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::fprintf(stderr, "vxtool dict: %s: %s\n", path_.c_str(), std::strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  size_ = static_cast<size_t>(st.st_size);
  if (size_ != 0) {
    void *map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      std::fprintf(stderr, "vxtool dict: %s: %s\n", path_.c_str(), std::strerror(errno));
      close(fd);
      return false;
    }
    map_ = map;
    mapped_ = true;
  }
  close(fd);
  return true;
}

bool DictFile::open(const Converters &converters, int64_t format, std::vector<TextNote> *findings,
                    bool compile) {
  if (!load()) return false;
  const auto *bytes = static_cast<const unsigned char *>(map_);
  if (format < 0) format = text_format(bytes, size_);
  text_ = format >= 0;
  return text_ ? read_text(converters, format, findings, compile) : open_image(converters);
}

// The image is mapped privately (a scrambled image is unscrambled in the
// mapping, never in the file) and opened read-only in place.
bool DictFile::open_image(const Converters &converters) {
  // A file too short for a top record cannot be an image, and the library
  // trusts the body size an image declares to be readable: a file shorter
  // than that is refused here. A scrambled image declares its whole size
  // after the magic, a plain one its body size as the second word.
  uint32_t first = 0, declared = 0;
  if (size_ >= vx::kImageTopSize) {
    std::memcpy(&first, map_, 4);
    std::memcpy(&declared, static_cast<char *>(map_) + 4, 4);
  }
  // A plain image starts with its version, a scrambled one with the magic
  // and its size, in the writer's byte order.
  const bool scrambled = size_ >= vx::kImageTopSize && std::memcmp(map_, vx::kImageMagic, 4) == 0;
  auto is_version = [](uint32_t v) {
    return v >= vx::kImageOldestVersion && v <= vx::kImageVersion;
  };
  const bool host_order = scrambled ? declared == size_ : is_version(first);
  const bool other_order = scrambled ? __builtin_bswap32(declared) == size_ && declared != size_
                                     : is_version(__builtin_bswap32(first));
  if (size_ >= vx::kImageTopSize && !host_order && other_order) {
    dict_fail(VX_EDCT_CORRUPT_BUFFER,
              shown() +
                  ": an image written for the other byte order (--swap); this host reads "
                  "only its own");
    return false;
  }
  if (size_ < vx::kImageTopSize || (!scrambled && !is_version(first))) {
    dict_fail(VX_EDCT_CORRUPT_BUFFER, shown() + ": not an image or a dictionary text");
    return false;
  }
  if (declared > size_) {
    dict_fail(VX_EDCT_CORRUPT_BUFFER, shown());
    return false;
  }
  vx_status status = edct_DctOpen(converters.resource(), map_, 1, nullptr, nullptr, &handle_);
  if (VX_FAILED(status)) {
    handle_ = g_vxNullHandle;
    dict_fail(status, shown());
    return false;
  }
  return true;
}

bool DictFile::read_text(const Converters &converters, int64_t format,
                         std::vector<TextNote> *findings, bool compile) {
  const auto *bytes = static_cast<const unsigned char *>(map_);
  vx_status status =
      compile ? vx::edct_DctOpenCollecting(converters.resource(), &handle_)
              : edct_DctOpen(converters.resource(), nullptr, 0, nullptr, nullptr, &handle_);
  if (VX_FAILED(status)) {
    handle_ = g_vxNullHandle;
    dict_fail(status, shown());
    return false;
  }
  LineFeeder feeder{bytes, size_, format == EDCT_STREAM_BYTES ? 1u : 2u,
                    format == EDCT_STREAM_UTF16BE};
  feeder.dct = handle_;
  feeder.progress = size_ > (size_t{4} << 20);
  feeder.releasable = mapped_;
  TextWatch watch;
  LoadWatch loads;  // a converter's module that does not load says why
  status = edct_DctReadStream(handle_, &LineFeeder::read, static_cast<uint32_t>(format), &feeder);
  if (feeder.progress) feeder.show(true);
  if (findings != nullptr) {
    for (const TextNote &n : watch.notes()) {
      if (is_finding(n.what)) findings->push_back(n);
    }
  }
  if (VX_FAILED(status)) {
    // The reader's reason, at the line of its cause; else the line the
    // reader had reached.
    const TextNote *reason = nullptr;
    for (const TextNote &n : watch.notes()) {
      if (!is_finding(n.what)) reason = &n;
    }
    const std::string why = load_reasons(converters.directory(), loads.failures());
    if (reason == nullptr) {
      dict_fail(status,
                shown() + ":" + std::to_string(feeder.lines + 1) + (why.empty() ? "" : ": " + why));
    } else {
      const std::string where =
          reason->line == 0 ? shown() : shown() + ":" + std::to_string(reason->line);
      out_flush();
      std::fprintf(stderr, "vxtool dict: %s: %s (%s)\n", where.c_str(),
                   note_text(*reason, converters).c_str(), status_line(status).c_str());
    }
    return false;
  }
  // The dictionary holds copies of everything it read: the text's pages go
  // before the dictionary is worked with.
  if (mapped_) munmap(map_, size_);
  mapped_ = false;
  map_ = nullptr;
  return true;
}

}  // namespace vxtool
