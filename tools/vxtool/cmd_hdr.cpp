// vxtool hdr: header files on the command line -- print the tag tree, list
// the data blocks, extract one block, and build a header file from a UTF-8
// text of nested tags and block files, all through the library's reader and
// writer.
#include <sys/stat.h>
#include <unistd.h>
#include <vxcom/vxhdrpars.h>
#include <vxcom/vxservices.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/hdrpars/hdrpars_codes.h"
#include "tools/vxtool/commands.h"
#include "tools/vxtool/status_text.h"
#include "tools/vxtool/tool_output.h"
#include "tools/vxtool/tool_text.h"

namespace vxtool {
namespace {

// Dispatches four subcommands that read, list, unpack or assemble header files. cmd_hdr picks a
// do_ function by name and argument count. print, blocks and extract get their structure from
// read_file and hand it to hdrpars_DeleteFileStructure before they return. do_build checks the
// tree text, has the library parse a wrapped copy, appends tags and data entries, and lets the
// library write the result. The library calls used here take file names, so a TempFile stands in
// for standard input or output and has to live as long as its path is in use.
const char kUsage[] =
    "usage: vxtool hdr print FILE\n"
    "       vxtool hdr blocks FILE\n"
    "       vxtool hdr extract FILE NAME [-o OUT]\n"
    "       vxtool hdr build TREE.txt [--block NAME=PATH]... -o FILE\n"
    "\n"
    "print    shows the tag tree, one tag a line, \"...\" per level of depth.\n"
    "blocks   lists each DATABLOCK: its name (BROKERSTRING), offset and size.\n"
    "extract  writes the bytes of the data block NAME to OUT (default: standard\n"
    "         output).\n"
    "build    writes a header file from TREE.txt, a UTF-8 text of nested tags in\n"
    "         the header syntax (<NAME>value</NAME>, no attributes, no escaping;\n"
    "         every tag closed in order, no text outside a tag: a tree that breaks\n"
    "         this is refused with its line),\n"
    "         and the given block files: each --block NAME=PATH stores the bytes of\n"
    "         PATH as the data block NAME (a DATABLOCK with that BROKERSTRING is\n"
    "         added to the tree unless TREE.txt has one).\n"
    "Errors show the status word, its text and the file; the exit status is then 1\n"
    "(2 for bad usage).\n";

int fail(vx_status status, const std::string &file) {
  std::fprintf(stderr, "vxtool hdr: %s: %s\n", status_line(status).c_str(), file.c_str());
  return kExitFailure;
}

int usage(const std::string &message) { return usage_error("hdr", message); }

// A temporary file that goes with this object: where standard input is put
// for the library, which reads header files (and their blocks, later) by
// name, and where a header for standard output is written first.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    // path_ is set only after mkstemp has succeeded, so an object whose make() failed or was not
    // called removes nothing.
    if (!path_.empty()) unlink(path_.c_str());
  }
  // Two objects holding one path would both unlink it, the first while the other still needs the
  // file, so copying is ruled out.
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  // Makes the file; false when it cannot. fd() is open until close().
  bool make() {
    const char *dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset and gives /tmp. mkstemp replaces the six X characters in
    // place, so it needs the writable buffer of a string and not a literal.
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/vxtool-hdr-XXXXXX";
    fd_ = mkstemp(tmpl.data());
    if (fd_ < 0) return false;
    path_ = tmpl;
    return true;
  }
  int fd() const { return fd_; }
  bool close_fd() {
    // The result of close is kept because some write errors are only reported there.
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Copies standard input into a new temporary file.
bool stdin_to_file(TempFile *temp) {
  // The caller owns the TempFile and so decides how long the copy exists.
  if (!temp->make()) return false;
  char block[65536];
  size_t n = 0;
  bool ok = true;
  while (ok && (n = std::fread(block, 1, sizeof block, stdin)) > 0) {
    // A short write counts as a failure; the rest of the block is not tried again.
    ok = write(temp->fd(), block, n) == static_cast<ssize_t>(n);
  }
  // fread returns 0 both at the end of input and on an error, so only ferror tells a complete copy
  // from a broken one.
  ok = !std::ferror(stdin) && ok;
  // close_fd stands first so that the descriptor is closed even when the copy has already failed.
  return temp->close_fd() && ok;
}

// Reads a header file ("-": standard input, through stdin_copy); on failure
// reports it and returns null.
vx_hdr_file *read_file(const char *path, int *exit_code, TempFile *stdin_copy) {
  vx_hdr_file *file = nullptr;
  if (std::strcmp(path, "-") == 0) {
    if (!stdin_to_file(stdin_copy)) {
      std::fprintf(stderr, "vxtool hdr: cannot keep standard input in a temporary file\n");
      *exit_code = kExitFailure;
      return nullptr;
    }
    // From here on path points into the string held by stdin_copy, so it is valid only while that
    // object lives, and a read error names the temporary file instead of "-".
    path = stdin_copy->path().c_str();
  }
  std::u16string name = path_to_wide(path);
  vx_status s = hdrpars_ReadFileHeader(name.c_str(), &file);
  if (s != VX_OK) *exit_code = fail(s, path);
  return file;
}

// Looks for a tag by name in a sibling list. The status of the search is dropped, so callers test
// the pointer for null instead.
vx_hdr_tag *child(vx_hdr_tag *list, const vx_wchar *name) {
  vx_hdr_tag *found = nullptr;
  hdrpars_FindTag(list, name, &found);
  return found;
}

int do_print(const char *path) {
  int code = kExitOk;
  // Declared in the caller and not in read_file, so the copy of standard input is still there
  // until the structure has been deleted.
  TempFile stdin_copy;
  vx_hdr_file *file = read_file(path, &code, &stdin_copy);
  if (file == nullptr) return code;
  // The library prints (and flushes) standard output itself; a failed write
  // shows in the stream's error flag, with errno still telling why.
  errno = 0;
  hdrpars_PrintFileStructure(file);
  note_library_output();
  hdrpars_DeleteFileStructure(file);
  return kExitOk;
}

int do_blocks(const char *path) {
  int code = kExitOk;
  TempFile stdin_copy;
  vx_hdr_file *file = read_file(path, &code, &stdin_copy);
  if (file == nullptr) return code;
  out_printf("%-32s %12s %12s\n", "NAME", "OFFSET", "SIZE");
  // Only the top level of the tree is walked; a DATABLOCK nested inside another tag is not listed.
  for (vx_hdr_tag *t = file->tags; t != nullptr; t = t->next) {
    if (std::u16string(t->name) != u"DATABLOCK") continue;
    vx_hdr_tag *name = child(t->children, u"BROKERSTRING");
    vx_hdr_tag *offset = child(t->children, u"OFFSET");
    vx_hdr_tag *size = child(t->children, u"SIZE");
    // A DATABLOCK that lacks one of the three tags still gets its row, with a placeholder in that
    // column. The temporary strings behind c_str() live until the whole call ends, so the pointers
    // hold while the row is formatted.
    out_printf("%-32s %12s %12s\n", name ? trimmed_utf8(name->value).c_str() : "(no BROKERSTRING)",
               offset ? trimmed_utf8(offset->value).c_str() : "-",
               size ? trimmed_utf8(size->value).c_str() : "-");
  }
  hdrpars_DeleteFileStructure(file);
  return kExitOk;
}

// Opens the block before the output, so an unknown block name does not create or empty OUT. Later
// failures are kept in code, and control still reaches the closing and deleting at the end.
int do_extract(const char *path, const char *block, const char *out_path) {
  int code = kExitOk;
  TempFile stdin_copy;
  vx_hdr_file *file = read_file(path, &code, &stdin_copy);
  if (file == nullptr) return code;
  vx_hdr_data *data = nullptr;
  std::u16string name = to_wide(block);
  vx_status s = hdrpars_OpenData(name.c_str(), file, &data);
  FILE *out = nullptr;
  if (s == VX_OK) {
    const bool to_stdout = out_path == nullptr || std::strcmp(out_path, "-") == 0;
    out = to_stdout ? stdout : std::fopen(out_path, "wb");
    if (out == nullptr) {
      std::fprintf(stderr, "vxtool hdr: cannot create %s\n", out_path);
      code = kExitFailure;
    }
  } else {
    code = fail(s, std::string(path) + ": " + block);
  }
  // data is read only when out is set, which needs a successful hdrpars_OpenData. The offset moves
  // on by the length really mapped, not by the 65536 bytes asked for: if the first round maps 1000
  // bytes, the next starts at offset 1000. A block of size 0 skips the loop and leaves an empty
  // OUT.
  for (uint32_t done = 0; out != nullptr && code == kExitOk && done < data->size;) {
    const void *bytes = nullptr;
    uint32_t length = 0;
    s = hdrpars_DataMap(data->resource, done, 1u << 16, &bytes, &length);
    // Success with no bytes would leave done unchanged and repeat the same request forever, so it
    // is turned into a read error.
    if (s == VX_OK && length == 0) s = vx::kHdrFileRead;  // the block ends early
    if (s != VX_OK) {
      code = fail(s, path);
    } else if (out == stdout) {
      // A failure is reported by main's final flush, with the others.
      if (!out_write(bytes, length)) code = kExitFailure;
    } else if (std::fwrite(bytes, 1, length, out) != length) {
      report_write_error("hdr", out_path, errno);
      code = kExitFailure;
    }
    hdrpars_DataUnMap(data->resource, bytes);
    done += length;
  }
  // Buffered bytes reach the file only here: its failure is the usual one.
  if (out != nullptr && out != stdout) {
    errno = 0;
    // fclose is the left operand, so it runs on every path; its error is reported only if nothing
    // failed earlier, which keeps one failure to one message.
    if (std::fclose(out) != 0 && code == kExitOk) {
      report_write_error("hdr", out_path, errno);
      code = kExitFailure;
    }
  }
  // Comes after the loop because the mappings go through data->resource, which was opened from
  // this structure.
  hdrpars_DeleteFileStructure(file);
  return code;
}

// ---- build ---------------------------------------------------------------------

// Records the structure will release are allocated on the library's heap.
vx_wchar *heap_copy(const std::u16string &s) {
  // The extra unit holds the terminating zero, which c_str() supplies for the copy: "ABC" takes 4
  // units, 8 bytes.
  auto *out = static_cast<vx_wchar *>(heap_Alloc(0, (s.size() + 1) * sizeof(vx_wchar)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(vx_wchar));
  return out;
}

vx_hdr_tag *new_tag(const std::u16string &name, const std::u16string &value) {
  // Zeroed memory leaves next and children null, so the new tag is a leaf and ends its list until
  // the caller links it.
  auto *t = static_cast<vx_hdr_tag *>(heap_Calloc(0, 1, sizeof(vx_hdr_tag)));
  if (t == nullptr) return nullptr;
  t->name = heap_copy(name);
  t->value = heap_copy(value);
  return t;
}

// Tells do_build whether the tree already declares a block. Only top-level tags count, and the
// value must equal the name exactly, spaces included.
bool has_block(vx_hdr_tag *tags, const std::u16string &name) {
  for (vx_hdr_tag *t = tags; t != nullptr; t = t->next) {
    if (std::u16string(t->name) != u"DATABLOCK") continue;
    vx_hdr_tag *b = child(t->children, u"BROKERSTRING");
    if (b != nullptr && name == b->value) return true;
  }
  return false;
}

// The tree text wrapped into a header file the reader takes, in a temporary
// UTF-16 file.
bool write_tree_file(const std::u16string &tree, TempFile *temp) {
  if (!temp->make()) return false;
  std::u16string text =
      u"<QRN>\r\n<VERSION>VX_1.0</VERSION>\r\n<HEADER>\r\n" + tree + u"\r\n</HEADER>\r\n</QRN>";
  // The byte order mark FF FE announces little-endian UTF-16, so the loop writes the low byte of
  // each unit first: 'A' (0x0041) becomes 41 00. A surrogate pair simply goes out as two units.
  std::string bytes = "\xFF\xFE";
  for (char16_t u : text) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  bool ok = write(temp->fd(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return temp->close_fd() && ok;
}

// The tree text is vxtool's own form: every tag closed by its own closing tag
// in order, no text outside a tag. The header reader would drop what does
// not fit instead of refusing it, so the text is checked before it is
// wrapped. Returns "" or "LINE: what is wrong".
std::string tree_problem(const std::string &text) {
  struct Open {
    std::string name;
    size_t line;
  };
  // The tags still open, innermost last. Each remembers its line so that a mismatch can name where
  // the tag was opened.
  std::vector<Open> open;
  size_t line = 1;
  auto at = [&](size_t n) { return std::to_string(n) + ": "; };
  // The loop header does not advance i; each branch has to move it on or return.
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Tested before anything else so that line breaks inside values are counted too. A tag cannot
    // span lines, so the jump past its '>' further down skips no newline.
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (c != '<') {
      if (open.empty() && c != ' ' && c != '\t' && c != '\r') {
        size_t end = text.find_first_of("<\n", i);
        std::string stray = text.substr(i, end == std::string::npos ? end : end - i);
        while (!stray.empty() && (stray.back() == ' ' || stray.back() == '\r')) stray.pop_back();
        return at(line) + "text outside any tag: " + stray;
      }
      ++i;
      continue;
    }
    const size_t close = text.find('>', i);
    const size_t line_end = text.find('\n', i);
    if (close == std::string::npos || (line_end != std::string::npos && line_end < close)) {
      return at(line) + "a '<' without its '>' on the same line";
    }
    const bool closing = i + 1 < close && text[i + 1] == '/';
    // One or two characters are skipped before the name. With i at 0, "<AB>" has close 3 and takes
    // 2 characters from 1, while "</AB>" has close 4 and takes 2 characters from 2; both give
    // "AB". "<>" and "</>" give an empty name, refused next.
    const std::string name = text.substr(i + (closing ? 2 : 1), close - i - (closing ? 2 : 1));
    // A blank catches attributes, '/' catches a self-closed "<A/>", and '<' catches "<A<B>".
    if (name.empty() || name.find_first_of(" \t</") != std::string::npos) {
      return at(line) + "not a tag: " + text.substr(i, close - i + 1);
    }
    if (!closing) {
      open.push_back({name, line});
    } else if (open.empty()) {
      return at(line) + "</" + name + "> closes no open tag";
    } else if (open.back().name != name) {
      return at(line) + "</" + name + "> does not close <" + open.back().name + "> of line " +
             std::to_string(open.back().line);
    } else {
      open.pop_back();
    }
    i = close + 1;
  }
  if (!open.empty()) {
    // When several tags are left open, the innermost one is reported.
    return at(open.back().line) + "<" + open.back().name + "> is not closed";
  }
  return "";
}

int do_build(const char *tree_path, const std::vector<std::pair<std::string, std::string>> &blocks,
             const char *out_path) {
  std::string utf8;
  if (std::strcmp(tree_path, "-") == 0) {
    utf8.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(tree_path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vxtool hdr: cannot read %s\n", tree_path);
      return kExitFailure;
    }
    utf8.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // rfind with position 0 is a "starts with" test. A byte order mark left in place would be
  // refused by tree_problem as text outside any tag.
  if (utf8.rfind("\xEF\xBB\xBF", 0) == 0) utf8.erase(0, 3);
  std::u16string tree = to_wide(utf8.c_str());
  // An empty result from non-empty input is taken as a failed conversion; an empty tree file
  // passes and yields a header made of the given blocks alone.
  if (tree.empty() && !utf8.empty()) {
    std::fprintf(stderr, "vxtool hdr: %s is not UTF-8 text\n", tree_path);
    return kExitFailure;
  }
  if (const std::string problem = tree_problem(utf8); !problem.empty()) {
    std::fprintf(stderr, "vxtool hdr: %s:%s\n", tree_path, problem.c_str());
    return kExitFailure;
  }
  int code = kExitOk;
  vx_hdr_file *file = nullptr;
  vx_status s = VX_OK;
  {
    // The inner scope removes the wrapped tree as soon as the library has read it; the steps below
    // work on the structure in memory.
    TempFile temp;
    if (!write_tree_file(tree, &temp)) {
      std::fprintf(stderr, "vxtool hdr: cannot write a temporary file\n");
      return kExitFailure;
    }
    std::u16string wtemp = path_to_wide(temp.path().c_str());
    s = hdrpars_ReadFileHeader(wtemp.c_str(), &file);
  }
  if (s != VX_OK) return fail(s, tree_path);

  // tail points at the null link that ends the tag list, so appending is a plain store, and it
  // works the same when the list is empty.
  vx_hdr_tag **tail = &file->tags;
  while (*tail != nullptr) tail = &(*tail)->next;
  vx_hdr_data **data_tail = &file->data;
  for (const auto &[name, path] : blocks) {
    std::u16string broker = to_wide(name.c_str());
    struct stat st;
    // Directories and devices are refused, and the size limit keeps the cast to uint32_t below
    // from cutting the value.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= 0x7FFFFFFF) {
      std::fprintf(stderr, "vxtool hdr: cannot use %s as a data block\n", path.c_str());
      code = kExitFailure;
      break;
    }
    if (!has_block(file->tags, broker)) {
      vx_hdr_tag *block = new_tag(u"DATABLOCK", u"");
      if (block != nullptr) block->children = new_tag(u"BROKERSTRING", broker);
      *tail = block;
      // A block whose child could not be allocated is already linked into the tree, so it is
      // released with the rest of the structure.
      if (block == nullptr || block->children == nullptr) s = vx::kHdrNoMemory;
      if (block != nullptr) tail = &block->next;
    }
    auto *entry = static_cast<vx_hdr_data *>(heap_Calloc(0, 1, sizeof(vx_hdr_data)));
    if (s == VX_OK && entry == nullptr) s = vx::kHdrNoMemory;
    if (s == VX_OK) {
      *data_tail = entry;
      data_tail = &entry->next;
      entry->size = static_cast<uint32_t>(st.st_size);
      entry->broker_string = heap_copy(broker);
      std::u16string wpath = path_to_wide(path.c_str());
      s = hdrpars_OpenResource(wpath.c_str(), 0, entry->size, HDRPARS_RESOURCE_FILE, 0,
                               &entry->resource);
    }
    if (s != VX_OK) {
      code = fail(s, path);
      break;
    }
  }
  // "-o -": the writer writes a file; standard output gets its bytes.
  const bool to_stdout = std::strcmp(out_path, "-") == 0;
  TempFile written;
  // Made and closed at once: only the name is needed, since the writer opens the file itself.
  // written is declared outside the condition so that the file is still there for the read at the
  // end.
  if (code == kExitOk && to_stdout && !(written.make() && written.close_fd())) {
    std::fprintf(stderr, "vxtool hdr: cannot write a temporary file\n");
    code = kExitFailure;
  }
  if (code == kExitOk) {
    // hdrpars_WriteFile gets no path of its own; the target is passed in file_name, which has to
    // be on the library's heap like the string it replaces.
    heap_Free(0, file->file_name);
    file->file_name = heap_copy(path_to_wide(to_stdout ? written.path().c_str() : out_path));
    s = hdrpars_WriteFile(file);
    if (s != VX_OK) code = fail(s, out_path);
  }
  hdrpars_DeleteFileStructure(file);
  if (code == kExitOk && to_stdout) {
    std::ifstream in(written.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!out_write(bytes.data(), bytes.size())) code = kExitFailure;
  }
  return code;
}

}  // namespace

int cmd_hdr(int argc, char **argv) {
  if (argc < 2) return usage("no subcommand given");
  std::string sub = argv[1];
  if (sub == "--help" || sub == "-h") {
    out_puts(kUsage);
    return kExitOk;
  }
  if (sub == "print" && argc == 3) return do_print(argv[2]);
  if (sub == "blocks" && argc == 3) return do_blocks(argv[2]);
  // argc counts the subcommand as argv[0]'s successor, so FILE NAME makes 4 and FILE NAME -o OUT
  // makes 6.
  if (sub == "extract" && (argc == 4 || (argc == 6 && std::strcmp(argv[4], "-o") == 0))) {
    return do_extract(argv[2], argv[3], argc == 6 ? argv[5] : nullptr);
  }
  if (sub == "build" && argc >= 3) {
    std::vector<std::pair<std::string, std::string>> blocks;
    const char *out = nullptr;
    for (int i = 3; i < argc; ++i) {
      std::string a = argv[i];
      // A trailing -o or --block without its value fails the i + 1 test and ends as an unexpected
      // argument. If -o is repeated, the last one counts.
      if (a == "-o" && i + 1 < argc) {
        out = argv[++i];
      } else if (a == "--block" && i + 1 < argc) {
        std::string block = argv[++i];
        // The first '=' splits, so PATH may contain more of them: "A=b=c" stores the file "b=c" as
        // block A.
        size_t eq = block.find('=');
        if (eq == std::string::npos || eq == 0) return usage("--block takes NAME=PATH");
        for (const auto &b : blocks) {
          if (b.first == block.substr(0, eq)) return usage("a block name is given twice");
        }
        blocks.emplace_back(block.substr(0, eq), block.substr(eq + 1));
      } else {
        return usage("unexpected argument '" + a + "'");
      }
    }
    if (out == nullptr) return usage("build needs -o FILE");
    return do_build(argv[2], blocks, out);
  }
  // Reached only when no form above matched, so what follows just chooses the most helpful usage
  // message.
  const bool known = sub == "print" || sub == "blocks" || sub == "extract" || sub == "build";
  if (!known && sub[0] == '-') return usage("unknown option '" + sub + "'");
  if (!known) return usage("unknown subcommand '" + sub + "'");
  for (int i = 2; i < argc; ++i) {
    // A lone "-" means standard input or output and is not reported as an option.
    if (argv[i][0] == '-' && argv[i][1] != 0) {
      return usage(std::string("unknown option '") + argv[i] + "'");
    }
  }
  return usage("wrong arguments for " + sub);
}

}  // namespace vxtool
