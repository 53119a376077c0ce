// The dictionaries vxtool dict works on: an archive image mapped and opened
// read-only in place, or a text stream read into a read-write dictionary
// (through the converter components of a class directory where its
// CharacterSet asks for one). "-" is standard input.
#ifndef VXCOM_TOOLS_VXTOOL_DICT_FILES_H
#define VXCOM_TOOLS_VXTOOL_DICT_FILES_H

#include <vxcom/vxbroker.h>
#include <vxcom/vxedct.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/dctstrm/dctstrm_internal.h"

namespace vxtool {

// Prints "vxtool dict: 0x... text: what" and returns the failure exit status.
int dict_fail(vx_status status, const std::string &what);

// The class directory of the converters vxtool ships: the installed one
// beside the program ("installed"), or, for a vxtool that runs in its build
// tree, that tree's ("build tree"). An empty path when there is neither.
struct ShippedClassDir {
  std::string path;
  const char *place = nullptr;
};
ShippedClassDir shipped_class_dir();

// A broker object on a class directory and a resource object that carries it
// for the stream calls. Without a directory it takes shipped_class_dir();
// with none found the resource has no broker, and only UTF-8 and UTF-16
// texts can be read or written.
class Converters {
 public:
  Converters() = default;
  ~Converters();
  Converters(const Converters &) = delete;
  Converters &operator=(const Converters &) = delete;
  // False after reporting why the class directory cannot be opened.
  bool open(const std::string &class_dir);
  vx_handle resource() const { return resource_; }
  // The class directory in use ("" for none).
  const std::string &directory() const { return directory_; }
  // The broker strings of its converters (shared add-ons of COMPTYPE
  // CHARSET), in catalogue order.
  std::vector<std::string> names() const;
  // The COMPTYPE of a component, "" when it has none or is not there.
  std::string component_type(const std::string &name) const;

 private:
  vx_brk_class *class_ = nullptr;
  vx_brk_object *object_ = nullptr;
  vx_handle resource_{};
  std::string directory_;
};

// Format values of the stream calls, from --format or the file's first bytes.
bool parse_format(const std::string &name, uint32_t *format);

// What the stream reader or writer told about a text (see StrmNote), as the
// tool keeps it.
struct TextNote {
  vx::dctstrm::StrmNote what;
  uint32_t line;
  std::string detail, value;
};

// Collects the stream calls' notes on this thread while it lives.
class TextWatch {
 public:
  TextWatch();
  ~TextWatch();
  TextWatch(const TextWatch &) = delete;
  TextWatch &operator=(const TextWatch &) = delete;
  const std::vector<TextNote> &notes() const { return notes_; }

 private:
  std::vector<TextNote> notes_;
  static void on_note(void *context, vx::dctstrm::StrmNote what, uint32_t line,
                      const vx_wchar *detail, const vx_wchar *value);
  vx::dctstrm::StrmWatch watch_;
};

// Whether a note is one of what the reader accepts without a word (a
// finding), rather than the reason of a failure.
bool is_finding(vx::dctstrm::StrmNote what);

// The message of a note: "unknown key Colour", "key Name has no value" ...;
// the converters say which class directory was asked and what it has.
std::string note_text(const TextNote &note, const Converters &converters);

class DictFile {
 public:
  explicit DictFile(std::string path) : path_(std::move(path)) {}
  ~DictFile();
  DictFile(const DictFile &) = delete;
  DictFile &operator=(const DictFile &) = delete;

  // Opens an image, or reads a text (format: a stream format, or -1 to take
  // it from a byte-order mark, UTF-8 without one). False after reporting why:
  // for a text the line and the reader's reason with the status. With
  // findings given, what the reader took without a word is put there and
  // not reported. compile reads a text into a dictionary that collects its
  // adds for an archive (core/edct/collect.h).
  bool open(const Converters &converters, int64_t format = -1,
            std::vector<TextNote> *findings = nullptr, bool compile = false);
  vx_handle handle() const { return handle_; }
  const std::string &path() const { return path_; }
  // The name in messages: "standard input" for "-".
  std::string shown() const { return path_ == "-" ? "standard input" : path_; }
  bool is_text() const { return text_; }

 private:
  bool load();
  bool open_image(const Converters &converters);
  bool read_text(const Converters &converters, int64_t format, std::vector<TextNote> *findings,
                 bool compile);

  std::string path_;
  void *map_ = nullptr;  // a private mapping of the file, or bytes_'s
  size_t size_ = 0;
  std::string bytes_;  // standard input, read whole
  bool mapped_ = false;
  bool text_ = false;
  vx_handle handle_{};
};

}  // namespace vxtool

#endif  // VXCOM_TOOLS_VXTOOL_DICT_FILES_H
