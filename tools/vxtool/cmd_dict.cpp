// vxtool dict: archive images of exception dictionaries on the command line --
// describe one, list its keys and entries with an iterator, and look a key up
// across several images with a dictionary manager. Each image file is mapped
// and opened read-only in place, as a component would open it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>
#include <vxcom/vxstatus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/edct/image.h"
#include "tools/vxtool/commands.h"
#include "tools/vxtool/tool_output.h"
#include "tools/vxtool/tool_text.h"

namespace vxtool {
namespace {

const char kUsage[] =
    "usage: vxtool dict info IMAGE\n"
    "       vxtool dict list IMAGE [--limit N]\n"
    "       vxtool dict lookup IMAGE... KEY\n"
    "\n"
    "info     shows the name, description, character set, whether the image was\n"
    "         scrambled, the key and entry counts, and each sub-dictionary: its\n"
    "         attributes and its key and entry counts.\n"
    "list     shows every key (the first N with --limit) and its entries: content,\n"
    "         representation, POS, Language, Engine, Model and the data, as text\n"
    "         where it is text, else in hex.\n"
    "lookup   asks the images in the order given; the first that holds KEY\n"
    "         answers. Shows which image answered and its entries; the exit\n"
    "         status is 1 when no image holds KEY.\n"
    "An image is a file written by edct_DctArchive. Errors show the status word,\n"
    "its text and the file; the exit status is then 1 (2 for bad usage).\n";

int usage(const char *message) {
  if (message != nullptr) std::fprintf(stderr, "vxtool dict: %s\n", message);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

int fail(vx_status status, const std::string &what) {
  out_flush();  // what was listed before the failure comes first
  std::fprintf(stderr, "vxtool dict: 0x%08X %s: %s\n", static_cast<unsigned>(status),
               to_utf8(edct_ErrorGetString(status)).c_str(), what.c_str());
  return kExitFailure;
}

// An image file mapped privately (a scrambled image is unscrambled in the
// mapping, never in the file) and opened read-only in place.
class MappedDictionary {
 public:
  explicit MappedDictionary(std::string path) : path_(std::move(path)) {}
  ~MappedDictionary() {
    if (handle_.object != nullptr) edct_DctClose(handle_);
    if (map_ != MAP_FAILED) munmap(map_, size_);
  }
  MappedDictionary(const MappedDictionary &) = delete;
  MappedDictionary &operator=(const MappedDictionary &) = delete;

  // False after reporting why the file cannot be opened.
  bool open() {
    const int fd = ::open(path_.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      std::fprintf(stderr, "vxtool dict: %s: %s\n", path_.c_str(), std::strerror(errno));
      if (fd >= 0) close(fd);
      return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    // A file too short for a top record cannot be an image.
    if (size_ < vx::kImageTopSize) {
      close(fd);
      fail(VX_EDCT_CORRUPT_BUFFER, path_);
      return false;
    }
    map_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map_ == MAP_FAILED) {
      std::fprintf(stderr, "vxtool dict: %s: %s\n", path_.c_str(), std::strerror(errno));
      return false;
    }
    if (!declared_size_fits()) {
      fail(VX_EDCT_CORRUPT_BUFFER, path_);
      return false;
    }
    vx_status status = edct_DctOpen(g_vxNullHandle, map_, 1, nullptr, nullptr, &handle_);
    if (VX_FAILED(status)) {
      handle_ = g_vxNullHandle;
      fail(status, path_);
      return false;
    }
    return true;
  }

  vx_handle handle() const { return handle_; }
  const std::string &path() const { return path_; }

 private:
  // The library trusts the body size an image declares to be readable: a
  // file shorter than that is refused here, before the library reads it.
  // A scrambled image declares its whole size after the magic, a plain one
  // its body size (counted from its start) as the second word.
  bool declared_size_fits() const {
    const auto *bytes = static_cast<const unsigned char *>(map_);
    uint32_t declared = 0;
    std::memcpy(&declared, bytes + 4, 4);
    return declared <= size_;
  }

  std::string path_;
  void *map_ = MAP_FAILED;
  size_t size_ = 0;
  vx_handle handle_{};
};

const char *content_name(uint32_t content) {
  switch (content) {
    case EDCT_CONTENT_BROAD_NARROWS:
      return "BROAD_NARROWS";
    case EDCT_CONTENT_USERWORDS:
      return "USERWORDS";
    case EDCT_CONTENT_ORTHOGRAPHIC:
      return "ORTHOGRAPHIC";
    default:
      return nullptr;
  }
}

const char *representation_name(uint32_t representation) {
  switch (representation) {
    case EDCT_REPR_SZZ_STRING:
      return "SZZ_STRING";
    case EDCT_REPR_BINARY:
      return "BINARY";
    case EDCT_REPR_SZ_STRING:
      return "SZ_STRING";
    case EDCT_REPR_WSZ_STRING:
      return "WSZ_STRING";
    default:
      return nullptr;
  }
}

std::string named(const char *name, uint32_t value) {
  return name != nullptr ? name : std::to_string(value);
}

std::string hex(const unsigned char *bytes, size_t n) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%s%02x", i == 0 ? "" : " ", bytes[i]);
    out += two;
  }
  return out;
}

bool printable(const unsigned char *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] < 0x20 || bytes[i] == 0x7F) return false;
  }
  return true;
}

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// The data of an entry: texts of the string representations as text (each
// text of an SZZ list quoted), anything else as text when it is printable,
// else in hex.
std::string data_text(const vx_edct_entry &e) {
  const auto *bytes = static_cast<const unsigned char *>(e.data);
  const size_t n = e.size;
  if (e.representation == EDCT_REPR_SZ_STRING || e.representation == EDCT_REPR_SZZ_STRING) {
    std::vector<std::string> texts;
    size_t at = 0;
    while (at < n && bytes[at] != 0) {
      size_t end = at;
      while (end < n && bytes[end] != 0) ++end;
      if (!printable(bytes + at, end - at)) return "hex " + hex(bytes, n);
      texts.push_back(quoted(std::string(reinterpret_cast<const char *>(bytes + at), end - at)));
      at = end + 1;
      if (e.representation == EDCT_REPR_SZ_STRING) break;
    }
    std::string out;
    for (const std::string &t : texts) out += (out.empty() ? "" : " ") + t;
    return out.empty() ? "\"\"" : out;
  }
  if (e.representation == EDCT_REPR_WSZ_STRING && n % 2 == 0) {
    std::u16string wide(n / 2, u'\0');
    std::memcpy(wide.data(), bytes, n);
    wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
    return quoted(to_utf8(wide.c_str()));
  }
  if (n > 0 && printable(bytes, n)) {
    return quoted(std::string(reinterpret_cast<const char *>(bytes), n));
  }
  return "hex " + hex(bytes, n);
}

// The attributes an entry shares with its sub-dictionary.
std::string attributes(const vx_edct_entry &e) {
  std::string out = "content " + named(content_name(e.content), e.content) + ", representation " +
                    named(representation_name(e.representation), e.representation) + ", POS " +
                    std::to_string(e.pos);
  if (e.language != nullptr) out += ", language " + quoted(e.language);
  if (e.engine != nullptr) out += ", engine " + quoted(e.engine);
  // 128 bytes are too many for a line: the first 16, and how many bytes are
  // not 0.
  if (e.model != nullptr) {
    size_t set = 0;
    for (size_t i = 0; i < EDCT_MODEL_SIZE; ++i) set += e.model[i] != 0;
    out += ", model " + hex(e.model, 16) + " ... (" + std::to_string(set) + " of " +
           std::to_string(EDCT_MODEL_SIZE) + " bytes not 0)";
  }
  return out;
}

void print_entries(const vx_edct_entry *entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    out_printf("    %u. %s\n       data (%u bytes): %s\n", i + 1, attributes(entries[i]).c_str(),
               static_cast<unsigned>(entries[i].size), data_text(entries[i]).c_str());
  }
}

// Walks the dictionary with an iterator, calling visit(key, entries, count,
// new_subdct) at each item until it returns false. 0 or the failing status.
template <typename Visit>
vx_status walk(vx_handle dct, Visit visit) {
  vx_handle it;
  vx_status status = edct_DctItOpen(g_vxNullHandle, dct, &it);
  if (VX_FAILED(status)) return status;
  for (;;) {
    uint32_t ended = 0;
    if (VX_FAILED(status = edct_DctItHasEnded(it, &ended)) || ended != 0) break;
    const vx_wchar *key = nullptr;
    const vx_edct_entry *entries = nullptr;
    uint32_t count = 0, fresh = 0;
    if (VX_FAILED(status = edct_DctItCurrent(it, &key, &entries, &count, &fresh))) break;
    if (!visit(key, entries, count, fresh != 0)) break;
    if (VX_FAILED(status = edct_DctItIncrement(it))) break;
  }
  vx_status closed = edct_DctItClose(it);
  return VX_FAILED(status) ? status : closed;
}

int cmd_info(const std::string &path) {
  MappedDictionary d(path);
  if (!d.open()) return kExitFailure;
  vx_edct_info info{};
  vx_status status = edct_DctGetInfo(d.handle(), &info);
  if (VX_FAILED(status)) return fail(status, path);
  out_printf("name:          %s\n", to_utf8(info.name).c_str());
  out_printf("description:   %s\n", to_utf8(info.description).c_str());
  out_printf("character set: %s\n", to_utf8(info.character_set).c_str());
  out_printf("scrambled:     %s\n", info.scrambled != 0 ? "yes" : "no");
  out_printf("keys:          %u\n", static_cast<unsigned>(info.key_count));
  out_printf("entries:       %u\n", static_cast<unsigned>(info.entry_count));
  edct_DctFreeInfo(d.handle(), &info);

  // The sub-dictionaries are state the API does not hand out: they are read
  // from the read-only record's views, so that one without keys (all its keys
  // removed before archiving) is shown too, which a walk would skip.
  const auto *record = static_cast<const vx::EdctDct *>(d.handle().object);
  size_t n = 0;
  for (const vx::EdctView *view = record->views; view != nullptr; view = view->next) ++n;
  out_printf("sub-dictionaries: %zu\n", n);
  size_t i = 0;
  for (const vx::EdctView *view = record->views; view != nullptr; view = view->next) {
    vx_edct_entry shared{view->content, view->representation, view->pos, view->language,
                         view->model,   view->engine,         nullptr,   0};
    out_printf("  %zu. %s\n     keys %u, entries %u\n", ++i, attributes(shared).c_str(),
               static_cast<unsigned>(view->key_count), static_cast<unsigned>(view->entry_count));
  }
  return kExitOk;
}

int cmd_list(const std::string &path, unsigned long limit) {
  MappedDictionary d(path);
  if (!d.open()) return kExitFailure;
  unsigned long shown = 0;
  vx_status status = walk(
      d.handle(), [&](const vx_wchar *key, const vx_edct_entry *entries, uint32_t count, bool) {
        if (shown == limit) return false;
        ++shown;
        out_printf("%s\n", quoted(to_utf8(key)).c_str());
        print_entries(entries, count);
        return true;
      });
  if (VX_FAILED(status)) return fail(status, path);
  return kExitOk;
}

int cmd_lookup(const std::vector<std::string> &paths, const std::string &key_text) {
  std::vector<std::unique_ptr<MappedDictionary>> images;
  for (const std::string &path : paths) {
    images.push_back(std::make_unique<MappedDictionary>(path));
    if (!images.back()->open()) return kExitFailure;
  }
  vx_handle mgr;
  vx_status status = edct_DctMgrOpen(g_vxNullHandle, &mgr);
  if (VX_FAILED(status)) return fail(status, "manager");
  int result = kExitOk;
  for (const auto &image : images) {
    status = edct_DctMgrRegisterDct(mgr, image->handle(), 0);
    if (VX_FAILED(status)) {
      result = fail(status, image->path());
      break;
    }
  }
  if (result == kExitOk) {
    const std::u16string key = to_wide(key_text.c_str());
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    vx_handle who{};
    status = edct_DctMgrGetEntryData(mgr, key.c_str(), nullptr, &entries, &count, &who);
    if (status == VX_EDCT_NOT_FOUND) {
      out_printf("%s: not found in %zu image(s)\n", quoted(key_text).c_str(), images.size());
      result = kExitFailure;
    } else if (VX_FAILED(status)) {
      result = fail(status, quoted(key_text));
    } else {
      for (const auto &image : images) {
        if (safeh_HandlesEqual(image->handle(), who)) {
          out_printf("%s: found in %s\n", quoted(key_text).c_str(), image->path().c_str());
        }
      }
      print_entries(entries, count);
      edct_DctFreeEntryData(who, entries, count);
    }
  }
  // Closing the manager unregisters every image, so they can be closed.
  edct_DctMgrClose(mgr);
  return result;
}

}  // namespace

int cmd_dict(int argc, char **argv) {
  if (argc < 2) return usage(nullptr);
  const std::string action = argv[1];
  if (action == "--help" || action == "-h") {
    out_puts(kUsage);
    return kExitOk;
  }
  if (action == "info") {
    if (argc != 3) return usage("info takes one IMAGE");
    return cmd_info(argv[2]);
  }
  if (action == "list") {
    unsigned long limit = static_cast<unsigned long>(-1);
    std::string path;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--limit") {
        if (i + 1 >= argc) return usage("--limit needs a number");
        char *end = nullptr;
        limit = std::strtoul(argv[++i], &end, 10);
        if (*argv[i] == '\0' || *end != '\0' || *argv[i] == '-') {
          return usage("--limit needs a number");
        }
      } else if (path.empty()) {
        path = arg;
      } else {
        return usage("list takes one IMAGE");
      }
    }
    if (path.empty()) return usage("list takes one IMAGE");
    return cmd_list(path, limit);
  }
  if (action == "lookup") {
    if (argc < 4) return usage("lookup takes one IMAGE or more and a KEY");
    std::vector<std::string> paths(argv + 2, argv + argc - 1);
    return cmd_lookup(paths, argv[argc - 1]);
  }
  return usage(("unknown action '" + action + "'").c_str());
}

}  // namespace vxtool
