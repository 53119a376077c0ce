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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/edct/image.h"
#include "core/platform/file.h"
#include "tools/vxtool/commands.h"
#include "tools/vxtool/dict_files.h"
#include "tools/vxtool/tool_output.h"
#include "tools/vxtool/tool_text.h"

namespace vxtool {
namespace {

const char kUsage[] =
    "usage: vxtool dict info DICT\n"
    "       vxtool dict list DICT [--limit N]\n"
    "       vxtool dict lookup DICT... KEY\n"
    "       vxtool dict compile TEXT -o IMAGE [--scramble] [--swap]\n"
    "       vxtool dict dump DICT [-o TEXT]\n"
    "every action also takes [--format utf8|utf16le|utf16be] [--class DIR]\n"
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
    "compile  reads TEXT (a dictionary text stream) and writes its archive image\n"
    "         to IMAGE, scrambled and/or in the other byte order if asked.\n"
    "dump     writes DICT as a text stream to TEXT (default: standard output), in\n"
    "         the --format given (default utf8), and warns about sub-dictionaries\n"
    "         that the text would give attributes they do not have.\n"
    "A DICT is an image written by edct_DctArchive or a text stream. A text is\n"
    "read in the --format given, else in UTF-16 when it starts with a byte-order\n"
    "mark, else as UTF-8 or in the character set its CharacterSet names. Such a\n"
    "character set is converted by the component of that name in the class\n"
    "directory DIR, by default in the one vxtool ships with. Errors show the\n"
    "status word, its text and the file (for a text, with the number of the line\n"
    "that cannot be read); the exit status is then 1 (2 for bad usage).\n";

int usage(const char *message) {
  if (message != nullptr) std::fprintf(stderr, "vxtool dict: %s\n", message);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

int fail(vx_status status, const std::string &what) {
  out_flush();  // what was listed before the failure comes first
  return dict_fail(status, what);
}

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

// What every action takes: the class directory and the stream format.
struct Options {
  std::string class_dir;
  int64_t format = -1;  // -1: from the file
  Converters converters;
};

int cmd_info(Options &options, const std::string &path) {
  DictFile d(path);
  if (!d.open(options.converters, options.format)) return kExitFailure;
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
  // from the record (the views of a read-only one, the sub-dictionaries of a
  // text read into a read-write one), so that one without keys (all its keys
  // removed before archiving) is shown too, which a walk would skip.
  const auto *record = static_cast<const vx::EdctDct *>(d.handle().object);
  struct Sub {
    vx_edct_entry shared;
    uint32_t keys, entries;
  };
  std::vector<Sub> subs;
  if (record->kind == vx::kEdctKindReadOnly) {
    for (const vx::EdctView *view = record->views; view != nullptr; view = view->next) {
      subs.push_back({{view->content, view->representation, view->pos, view->language, view->model,
                       view->engine, nullptr, 0},
                      view->key_count,
                      view->entry_count});
    }
  } else {
    for (const vx::EdctSubDct *sub = record->subdcts; sub != nullptr; sub = sub->next) {
      subs.push_back({{sub->content, sub->representation, sub->pos, sub->language, sub->model,
                       sub->engine, nullptr, 0},
                      sub->key_count,
                      sub->entry_count});
    }
  }
  out_printf("sub-dictionaries: %zu\n", subs.size());
  for (size_t i = 0; i < subs.size(); ++i) {
    out_printf("  %zu. %s\n     keys %u, entries %u\n", i + 1, attributes(subs[i].shared).c_str(),
               static_cast<unsigned>(subs[i].keys), static_cast<unsigned>(subs[i].entries));
  }
  return kExitOk;
}

int cmd_list(Options &options, const std::string &path, unsigned long limit) {
  DictFile d(path);
  if (!d.open(options.converters, options.format)) return kExitFailure;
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

int cmd_lookup(Options &options, const std::vector<std::string> &paths,
               const std::string &key_text) {
  std::vector<std::unique_ptr<DictFile>> images;
  for (const std::string &path : paths) {
    images.push_back(std::make_unique<DictFile>(path));
    if (!images.back()->open(options.converters, options.format)) return kExitFailure;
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

// Writes bytes to path through the library's file seam, as the header writer
// does: to a new file beside it that takes its place only once it is whole,
// so that a failed write (a full disk, a file-size limit) leaves the old file
// as it was.
int write_file(const std::string &path, const std::string &bytes) {
  vx::plat::FileReplace replace;
  int error = vx::plat::file_replace_begin(path.c_str(), &replace);
  if (error == 0) error = vx::plat::file_replace_write(&replace, bytes.data(), bytes.size());
  if (error == 0) error = vx::plat::file_replace_commit(&replace);
  if (error == 0) return kExitOk;
  vx::plat::file_replace_abort(&replace);
  report_write_error("dict", path.c_str(), error);
  return kExitFailure;
}

int cmd_compile(Options &options, const std::string &text, const std::string &image_path,
                bool scramble, bool swap) {
  DictFile d(text);
  if (!d.open(options.converters, options.format, true)) return kExitFailure;
  uint32_t size = 0;
  vx_status status = edct_DctArchive(d.handle(), nullptr, &size, swap, scramble);
  if (VX_FAILED(status)) return fail(status, image_path);
  std::string image(size, '\0');
  status = edct_DctArchive(d.handle(), image.data(), &size, swap, scramble);
  if (VX_FAILED(status)) return fail(status, image_path);
  image.resize(size);
  return write_file(image_path, image);
}

// The text form writes Language, Model and Engine only where a sub-dictionary
// has them, and no POS: the reader carries a field forward from the sub-header
// before and reads POS as 0xFFFFFFFF. Says which sub-dictionaries read back
// with attributes other than their own.
void warn_about_attributes(vx_handle dct, const std::string &path) {
  bool seen[3] = {false, false, false};
  const char *names[3] = {"Language", "Model", "Engine"};
  size_t index = 0;
  walk(dct, [&](const vx_wchar *, const vx_edct_entry *entries, uint32_t count, bool fresh) {
    if (!fresh || count == 0) return true;
    ++index;
    const vx_edct_entry &e = entries[0];
    const void *fields[3] = {e.language, e.model, e.engine};
    for (int i = 0; i < 3; ++i) {
      if (fields[i] == nullptr && seen[i]) {
        std::fprintf(stderr,
                     "vxtool dict: warning: %s: sub-dictionary %zu has no %s; read back, it "
                     "takes the %s of the one before\n",
                     path.c_str(), index, names[i], names[i]);
      }
      if (fields[i] != nullptr) seen[i] = true;
    }
    if (e.pos != EDCT_ANY) {
      std::fprintf(stderr,
                   "vxtool dict: warning: %s: sub-dictionary %zu has POS %u; read back, its POS "
                   "is 0xFFFFFFFF\n",
                   path.c_str(), index, static_cast<unsigned>(e.pos));
    }
    return true;
  });
}

int32_t append_block(void *out, const void *block, uint32_t count) {
  static_cast<std::string *>(out)->append(static_cast<const char *>(block), count);
  return 0;
}

int cmd_dump(Options &options, const std::string &path, const std::string &out_path) {
  DictFile d(path);
  if (!d.open(options.converters, -1)) return kExitFailure;
  // --format names the output; the input goes by its own marks.
  uint32_t format = options.format < 0 ? EDCT_STREAM_BYTES : static_cast<uint32_t>(options.format);
  warn_about_attributes(d.handle(), path);
  std::string text;
  vx_status status = edct_DctWriteStream(d.handle(), &append_block, format, &text);
  if (VX_FAILED(status)) return fail(status, path);
  if (out_path.empty()) {
    return out_write(text.data(), text.size()) ? kExitOk : kExitFailure;
  }
  return write_file(out_path, text);
}

}  // namespace

int cmd_dict(int argc, char **argv) {
  if (argc < 2) return usage(nullptr);
  const std::string action = argv[1];
  if (action == "--help" || action == "-h") {
    out_puts(kUsage);
    return kExitOk;
  }
  Options options;
  std::vector<std::string> args;
  std::string out_path;
  bool scramble = false, swap = false;
  unsigned long limit = static_cast<unsigned long>(-1);
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--class" || arg == "--format" || arg == "-o" || arg == "--limit") {
      if (i + 1 >= argc) return usage((arg + " needs a value").c_str());
      const std::string value = argv[++i];
      if (arg == "--class") options.class_dir = value;
      if (arg == "-o") out_path = value;
      if (arg == "--format") {
        uint32_t format = 0;
        if (!parse_format(value, &format)) return usage("--format is utf8, utf16le or utf16be");
        options.format = format;
      }
      if (arg == "--limit") {
        char *end = nullptr;
        limit = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || value[0] == '-') {
          return usage("--limit needs a number");
        }
      }
    } else if (arg == "--scramble") {
      scramble = true;
    } else if (arg == "--swap") {
      swap = true;
    } else {
      args.push_back(arg);
    }
  }
  const bool known = action == "info" || action == "list" || action == "lookup" ||
                     action == "compile" || action == "dump";
  if (!known) return usage(("unknown action '" + action + "'").c_str());
  if (action == "info" && args.size() != 1) return usage("info takes one DICT");
  if (action == "list" && args.size() != 1) return usage("list takes one DICT");
  if (action == "lookup" && args.size() < 2)
    return usage("lookup takes one DICT or more and a KEY");
  if (action == "compile" && (args.size() != 1 || out_path.empty())) {
    return usage("compile takes one TEXT and -o IMAGE");
  }
  if (action == "dump" && args.size() != 1) return usage("dump takes one DICT");
  if (!options.converters.open(options.class_dir)) return kExitFailure;
  if (action == "info") return cmd_info(options, args[0]);
  if (action == "list") return cmd_list(options, args[0], limit);
  if (action == "lookup") {
    std::vector<std::string> paths(args.begin(), args.end() - 1);
    return cmd_lookup(options, paths, args.back());
  }
  if (action == "compile") return cmd_compile(options, args[0], out_path, scramble, swap);
  return cmd_dump(options, args[0], out_path);
}

}  // namespace vxtool
