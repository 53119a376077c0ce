// Why a module did not load, in vxtool's words (see load_reason.h).
#include "tools/vxtool/load_reason.h"

#include "tools/vxtool/status_text.h"
#include "tools/vxtool/tool_text.h"

namespace vxtool {

// Strips trailing slashes from the directory first, but keeps a lone "/", then cuts it off the
// front of the path: "/a/b/" and "/a/b/m.so" give "m.so". The check for '/' right after the prefix
// keeps "/a/bc/m.so" whole, since it only shares leading characters with "/a/b". A path that is
// not below the directory comes back unchanged.
std::string shown_path(const std::string &directory, const std::string &path) {
  std::string d = directory;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (path.size() > d.size() + 1 && path.compare(0, d.size(), d) == 0 && path[d.size()] == '/') {
    return path.substr(d.size() + 1);
  }
  return path;
}

// Why a module path was refused or a load failed, as the broker told it.
std::string load_reason(const std::string &directory, const LoadFailure &f) {
  const std::string module = shown_path(directory, f.path);
  switch (f.step) {
    case vx::BrkLoadStep::kNoDll:
      return "the header has no DLL tag";
    case vx::BrkLoadStep::kDllAbsolute:
      return "DLL value " + f.detail + " is refused: it is absolute";
    case vx::BrkLoadStep::kDllOutside:
      return "DLL value " + f.detail + " is refused: it leads out of the class directory";
    case vx::BrkLoadStep::kLoader: {
      // The loader names the file by its whole path; below the class
      // directory the relative one says the same.
      std::string text = f.detail;
      if (size_t at = text.find(f.path); !f.path.empty() && at != std::string::npos) {
        text.replace(at, f.path.size(), module);
      }
      // The module goes in front only when the loader's text does not name it already, so the name
      // is not printed twice.
      return text.find(module) == std::string::npos ? module + ": " + text : text;
    }
    case vx::BrkLoadStep::kNoEntryTag:
      return "the header has no GETINTERFACE tag";
    case vx::BrkLoadStep::kNoEntry:
      return module + " has no function " + f.detail + " (the entry point GETINTERFACE names)";
    case vx::BrkLoadStep::kEntry:
      return "the entry point " + f.detail + " of " + module +
             " failed for id 0: " + status_line(f.status);
    case vx::BrkLoadStep::kClassOpen:
      return "the class-open of " + module + " failed: " + status_line(f.status);
  }
  return {};
}

// Joins the reasons from index from onward with "; ". The result is empty when there are none,
// which read_text tests before it adds a separator.
std::string load_reasons(const std::string &directory, const std::vector<LoadFailure> &failures,
                         size_t from) {
  std::string text;
  for (size_t i = from; i < failures.size(); ++i) {
    if (!text.empty()) text += "; ";
    text += load_reason(directory, failures[i]);
  }
  return text;
}

// Registers the address of a member, so the object must stay in place until its destructor clears
// the watch.
LoadWatch::LoadWatch() : watch_{nullptr, nullptr, this, on_load_failed} {
  vx::brk_set_watch(&watch_);
}

// Clears the watch instead of putting back an earlier one, so two LoadWatch objects should not
// overlap.
LoadWatch::~LoadWatch() { vx::brk_set_watch(nullptr); }

// A null path or detail is recorded as an empty string, so load_reason can use both unchecked.
void LoadWatch::on_load_failed(void *context, vx::BrkLoadStep step, const char *path,
                               vx_status status, const vx_wchar *detail) {
  static_cast<LoadWatch *>(context)->failures_.push_back(
      {step, path != nullptr ? path : "", status, detail != nullptr ? to_utf8(detail) : ""});
}

}  // namespace vxtool
