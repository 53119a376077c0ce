// The dictionaries vxtool dict works on: an archive image mapped and opened
// read-only in place, or a text stream read into a read-write dictionary
// (through the converter components of a class directory where its
// CharacterSet asks for one).
#ifndef VXCOM_TOOLS_VXTOOL_DICT_FILES_H
#define VXCOM_TOOLS_VXTOOL_DICT_FILES_H

#include <vxcom/vxbroker.h>
#include <vxcom/vxedct.h>

#include <cstdint>
#include <string>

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

 private:
  vx_brk_class *class_ = nullptr;
  vx_brk_object *object_ = nullptr;
  vx_handle resource_{};
};

// Format values of the stream calls, from --format or the file's first bytes.
bool parse_format(const std::string &name, uint32_t *format);

class DictFile {
 public:
  explicit DictFile(std::string path) : path_(std::move(path)) {}
  ~DictFile();
  DictFile(const DictFile &) = delete;
  DictFile &operator=(const DictFile &) = delete;

  // Opens an image, or reads a text (format: a stream format, or -1 to take
  // it from a byte-order mark, UTF-8 without one). False after reporting why;
  // an unreadable text line is reported with its number and the status text.
  // compile reads a text into a dictionary that collects its adds for an
  // archive (core/edct/collect.h).
  bool open(const Converters &converters, int64_t format = -1, bool compile = false);
  vx_handle handle() const { return handle_; }
  const std::string &path() const { return path_; }
  bool is_text() const { return text_; }

 private:
  bool open_image(const Converters &converters);
  bool read_text(const Converters &converters, int64_t format, bool compile);

  std::string path_;
  void *map_ = nullptr;
  size_t size_ = 0;
  bool text_ = false;
  vx_handle handle_{};
};

}  // namespace vxtool

#endif  // VXCOM_TOOLS_VXTOOL_DICT_FILES_H
