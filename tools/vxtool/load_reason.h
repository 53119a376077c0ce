// Why a component module did not load, as the broker's watch hook tells it
// (vx::BrkWatch::load_failed), in the words vxtool prints after the status.
#ifndef VXCOM_TOOLS_VXTOOL_LOAD_REASON_H
#define VXCOM_TOOLS_VXTOOL_LOAD_REASON_H

#include <string>
#include <vector>

#include "core/broker/broker_internal.h"

namespace vxtool {

struct LoadFailure {
  vx::BrkLoadStep step;
  std::string path;  // "" when there is none
  vx_status status;
  std::string detail;
};

// A path below the class directory, relative to it; any other as it is.
std::string shown_path(const std::string &directory, const std::string &path);

// One failure as a phrase ("speak.so: undefined symbol: x"), paths below the
// class directory shown relative to it.
std::string load_reason(const std::string &directory, const LoadFailure &failure);

// The failures from index `from` on, joined with "; "; "" when there are none.
std::string load_reasons(const std::string &directory, const std::vector<LoadFailure> &failures,
                         size_t from = 0);

// Collects the load failures of this thread while it lives, for commands
// that load modules only on the way (the converters of vxtool dict).
class LoadWatch {
 public:
  LoadWatch();
  ~LoadWatch();
  LoadWatch(const LoadWatch &) = delete;
  LoadWatch &operator=(const LoadWatch &) = delete;
  const std::vector<LoadFailure> &failures() const { return failures_; }

 private:
  std::vector<LoadFailure> failures_;
  static void on_load_failed(void *context, vx::BrkLoadStep step, const char *path,
                             vx_status status, const vx_wchar *detail);
  vx::BrkWatch watch_;
};

}  // namespace vxtool

#endif  // VXCOM_TOOLS_VXTOOL_LOAD_REASON_H
