// What the trace service's files share with each other, with their tests and
// with `vxtool trace`: the process-wide state, the keyword rules that turn the
// environment into masks and filters, and the line builder the records use.
// The tool reads the configuration through settings_read and asks
// name_active; it never parses the variables itself.
#ifndef VXCOM_CORE_DEBUG_DEBUG_INTERNAL_H
#define VXCOM_CORE_DEBUG_DEBUG_INTERNAL_H

#include <vxcom/vxdebug.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vx::dbg {

inline constexpr uint32_t kLevelErr = VX_DBG_LEVEL_ERR;
inline constexpr uint32_t kLevelFunc = VX_DBG_LEVEL_FUNC;
inline constexpr uint32_t kLevelDetail1 = VX_DBG_LEVEL_1;
inline constexpr uint32_t kLevelAll = 0xFF;

inline constexpr uint32_t kInfoModule = 0x01;
inline constexpr uint32_t kInfoSubmodule = 0x02;
inline constexpr uint32_t kInfoInstance = 0x04;
inline constexpr uint32_t kInfoFunction = 0x08;
inline constexpr uint32_t kInfoFile = 0x10;
inline constexpr uint32_t kInfoLine = 0x20;
inline constexpr uint32_t kInfoLevel = 0x40;
inline constexpr uint32_t kInfoAll = 0xFF;
// Module, submodule, function, line and level: what a record shows when
// VX_TRACEINFO is not set.
inline constexpr uint32_t kInfoDefault = 0x6B;

inline constexpr uint32_t kVersion = 0x01010001;

// Working buffers of a record, in UTF-16 units with the terminator, and of
// its converted form in bytes.
inline constexpr size_t kPrefixUnits = 1024;
inline constexpr size_t kRecordUnits = 2048;
inline constexpr size_t kMessageUnits = 1024;
inline constexpr size_t kRecordBytes = 2048;

inline constexpr size_t kCaptureSlots = 30;
inline constexpr size_t kReplaySlots = 20;
// A capture or replay file name, in UTF-16 units with its terminator.
inline constexpr size_t kFileNameUnits = 150;

// ---- keyword rules -----------------------------------------------------------

struct Keyword {
  uint32_t bit;
  const vx_wchar *text;
};
// Level bits with the names a record shows, and info bits with their
// keywords, in bit order.
extern const Keyword kLevelNames[5];
extern const Keyword kInfoKeywords[8];

// "Err", "Func", "0", "1", "2"; "Unk" for any other value (combined bits too).
const vx_wchar *level_name(uint32_t level);
// The level mask and the info mask a variable's text gives; null stands for
// a variable that is not set.
uint32_t parse_level_mask(const vx_wchar *text);
uint32_t parse_info_mask(const vx_wchar *text);
// How a filter (VX_MODULES or VX_SUBMODULES; null when not set) answers for
// a name, with the rule that decided it (vxtool trace names the rules in
// this order).
enum class FilterAnswer {
  kNotSet,    // inactive: no filter
  kNone,      // inactive: the filter contains "none" (it beats "full")
  kFull,      // active: the filter contains "full"
  kContains,  // active: the filter contains the name
  kMissing,   // inactive: the filter does not contain the name
};
FilterAnswer filter_answer(const vx_wchar *filter, const vx_wchar *name);
inline bool is_active(FilterAnswer a) {
  return a == FilterAnswer::kFull || a == FilterAnswer::kContains;
}
// Whether a name passes a filter.
bool name_active(const vx_wchar *filter, const vx_wchar *name);

// ---- the environment ---------------------------------------------------------

// How a variable's bytes become text. The keyword variables (levels, info,
// module filters) are read lossily: a byte that is not UTF-8 becomes U+FFFD
// and the keyword rules still apply to the rest, so one stray byte neither
// hides "FUNC" nor turns every module off. The directories are file names:
// they keep every byte (plat::path_to_wide), and the capture and replay
// files are opened by the same bytes.
enum class EnvText { kLossy, kPath };
// A variable as UTF-16 text in a heap block (release with env_free); null when
// it is not set.
vx_wchar *env_wide(const char *name, EnvText mode);
void env_free(vx_wchar *text);

// Everything the environment of this process configures, as the first
// dbg_Init would read it (but nothing is opened).
struct Settings {
  uint32_t level_mask;
  uint32_t info_mask;
  vx_wchar *modules;      // VX_MODULES or null
  vx_wchar *submodules;   // VX_SUBMODULES or null
  const char *log_file;   // VX_LOGFILE (from the environment) or null
  vx_wchar *capture_dir;  // VX_OUTPATH or null
  vx_wchar *replay_dir;   // VX_INPATH or null
};
void settings_read(Settings *settings);
void settings_release(Settings *settings);

// ---- process-wide state ------------------------------------------------------

// The switches are atomic so that they may be flipped while other threads
// trace; the rest is written only by dbg_Init and dbg_Terminate, which run
// while no other thread traces.
struct State {
  std::atomic<uint32_t> initialised{0};
  bool configured = false;  // the environment has been read (once per process)
  std::atomic<uint32_t> enabled{1};
  std::atomic<uint32_t> level_mask{0};
  uint32_t info_mask = 0;
  vx_wchar *module_filter = nullptr;
  vx_wchar *submodule_filter = nullptr;
  FILE *log = nullptr;  // null: the debugger output
  vx_wchar *capture_dir = nullptr;
  vx_wchar *replay_dir = nullptr;
};
extern State g_state;

inline bool is_initialised() { return g_state.initialised.load(std::memory_order_relaxed) != 0; }

// ---- lines -------------------------------------------------------------------

inline bool is_high_surrogate(vx_wchar c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool is_low_surrogate(vx_wchar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends to a fixed UTF-16 buffer, cutting what does not fit. A cut never
// leaves half a surrogate pair at the end, so the text stays convertible.
class LineBuilder {
 public:
  LineBuilder(vx_wchar *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {
    buffer_[0] = 0;
  }
  void text(const vx_wchar *text);
  void format(const vx_wchar *format, ...);
  // False (line unchanged) for a format the formatter cannot read.
  bool vformat(const vx_wchar *format, va_list args);
  // Makes the line end with a line feed (adds none when it already ends with
  // one); when the buffer is full, the feed replaces the last character, so
  // an over-long line is shortened but ends.
  void end_line();
  // Adds a line feed whatever the line ends with, taking the place of the
  // last character when the buffer is full.
  void add_line_feed();
  size_t length() const { return length_; }
  const vx_wchar *data() const { return buffer_; }

 private:
  void trim_after_cut();
  vx_wchar *buffer_;
  size_t capacity_;
  size_t length_ = 0;
};

// The record prefix of dbg_Trace and its siblings, fields in fixed order as
// the info mask selects them; show_function adds the function regardless.
void build_prefix(LineBuilder &line, uint32_t info, uint32_t level, const vx_wchar *module,
                  const vx_wchar *submodule, uintptr_t instance, const vx_wchar *function,
                  const vx_wchar *file, int32_t line_number, bool show_function);

// dbg_TraceArg with its further arguments as a va_list (the call frame uses it).
void trace_vformat(uint32_t level, const vx_wchar *module, const vx_wchar *submodule,
                   uintptr_t instance, const vx_wchar *function, const vx_wchar *file, int32_t line,
                   const vx_wchar *format, va_list args);

// ---- capture and replay ------------------------------------------------------

// Registers descriptors into the capture or replay table and opens their
// files; returns 0, or 2 when a file cannot be opened.
uint32_t capture_register(const vx_dbg_var *vars, uint32_t count);
uint32_t replay_register(const vx_dbg_var *vars, uint32_t count);
// Finishes the capture files, closes the replay files, empties the tables.
void capture_replay_finish();
uint16_t capture_count();
uint16_t replay_count();

// Reads one replay element of the given width (8, 16 or 32 bits) from a file
// into *value. Returns false when the file ends first (*value is then
// untouched).
bool read_replay_element(FILE *file, unsigned width, bool is_signed, uint32_t *value);

}  // namespace vx::dbg

#endif  // VXCOM_CORE_DEBUG_DEBUG_INTERNAL_H
