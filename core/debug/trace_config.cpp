// The trace configuration: the process-wide state, the keyword rules of the
// environment variables, dbg_Init / dbg_Terminate and the small queries.
#include <vxcom/vxdebug.h>
#include <vxcom/vxservices.h>

#include <cstdlib>

#include "core/debug/debug_internal.h"
#include "core/platform/file.h"
#include "core/platform/platform.h"

namespace vx::dbg {

constinit State g_state;

const Keyword kLevelNames[5] = {
    {0x01, u"Err"}, {0x02, u"Func"}, {0x04, u"0"}, {0x08, u"1"}, {0x10, u"2"},
};

const Keyword kInfoKeywords[8] = {
    {kInfoModule, u"MODULE"}, {kInfoSubmodule, u"SUBMOD"},
    {kInfoInstance, u"INST"}, {kInfoFunction, u"FUNC"},
    {kInfoFile, u"FILE"},     {kInfoLine, u"LINE"},
    {kInfoLevel, u"LEVEL"},   {0x80, u"TIME"},
};

namespace {

// Every keyword test is a plain, case-sensitive substring search: there are
// no separators, so "FUNC,2" and "FUNC2" select the same bits.
bool contains(const vx_wchar *text, const vx_wchar *keyword) {
  return plat::wstr_str(text, keyword) != nullptr;
}

}  // namespace

const vx_wchar *level_name(uint32_t level) {
  for (const Keyword &k : kLevelNames) {
    if (k.bit == level) return k.text;
  }
  return u"Unk";
}

uint32_t parse_level_mask(const vx_wchar *text) {
  if (text == nullptr) return 0;
  uint32_t mask = kLevelErr;
  if (contains(text, u"2")) mask |= 0x10;
  if (contains(text, u"1")) mask |= 0x08;
  if (contains(text, u"0")) mask |= 0x04;
  if (contains(text, u"FUNC")) mask |= kLevelFunc;
  if (contains(text, u"none")) mask = kLevelErr;
  if (contains(text, u"full")) mask = kLevelAll;  // "full" wins over "none"
  return mask;
}

uint32_t parse_info_mask(const vx_wchar *text) {
  if (text == nullptr) return kInfoDefault;
  uint32_t mask = 0;
  for (const Keyword &k : kInfoKeywords) {
    if (contains(text, k.text)) mask |= k.bit;
  }
  if (contains(text, u"full")) mask = kInfoAll;
  return mask;
}

FilterAnswer filter_answer(const vx_wchar *filter, const vx_wchar *name) {
  if (filter == nullptr) return FilterAnswer::kNotSet;
  if (contains(filter, u"none")) return FilterAnswer::kNone;  // "none" wins here
  if (contains(filter, u"full")) return FilterAnswer::kFull;
  return name != nullptr && contains(filter, name) ? FilterAnswer::kContains
                                                   : FilterAnswer::kMissing;
}

bool name_active(const vx_wchar *filter, const vx_wchar *name) {
  return is_active(filter_answer(filter, name));
}

vx_wchar *env_wide(const char *name, EnvText mode) {
  const char *value = std::getenv(name);
  if (value == nullptr) return nullptr;
  auto convert = [mode, value](vx_wchar *text, int capacity) {
    return mode == EnvText::kLossy ? plat::acp_to_wide_lossy(value, text, capacity)
                                   : plat::path_to_wide(value, -1, text, capacity);
  };
  int units = convert(nullptr, 0);
  if (units <= 0) return nullptr;
  auto *text = static_cast<vx_wchar *>(heap_Alloc(0, sizeof(vx_wchar) * units));
  if (text == nullptr) return nullptr;
  if (convert(text, units) != units) {
    heap_Free(0, text);
    return nullptr;
  }
  return text;
}

void env_free(vx_wchar *text) {
  if (text != nullptr) heap_Free(0, text);
}

void settings_read(Settings *settings) {
  settings->modules = env_wide("VX_MODULES", EnvText::kLossy);
  settings->submodules = env_wide("VX_SUBMODULES", EnvText::kLossy);
  settings->log_file = std::getenv("VX_LOGFILE");
  settings->capture_dir = env_wide("VX_OUTPATH", EnvText::kPath);
  settings->replay_dir = env_wide("VX_INPATH", EnvText::kPath);
  vx_wchar *level = env_wide("VX_TRACELEVEL", EnvText::kLossy);
  vx_wchar *info = env_wide("VX_TRACEINFO", EnvText::kLossy);
  settings->level_mask = parse_level_mask(level);
  settings->info_mask = parse_info_mask(info);
  env_free(level);
  env_free(info);
}

void settings_release(Settings *settings) {
  env_free(settings->modules);
  env_free(settings->submodules);
  env_free(settings->capture_dir);
  env_free(settings->replay_dir);
  *settings = Settings{};
}

}  // namespace vx::dbg

using vx::dbg::g_state;

extern "C" VX_API uint32_t dbg_Init(uint32_t replay_count, const vx_dbg_var *replay,
                                    uint32_t capture_count, const vx_dbg_var *capture) {
  // The directories are read again by every call, so a later call can
  // register its variables elsewhere.
  vx::dbg::env_free(g_state.replay_dir);
  vx::dbg::env_free(g_state.capture_dir);
  g_state.replay_dir = vx::dbg::env_wide("VX_INPATH", vx::dbg::EnvText::kPath);
  g_state.capture_dir = vx::dbg::env_wide("VX_OUTPATH", vx::dbg::EnvText::kPath);

  uint32_t result = vx::dbg::capture_register(capture, capture_count);
  if (result != 0) return result;
  result = vx::dbg::replay_register(replay, replay_count);
  if (result != 0) return result;

  if (!g_state.configured) {
    // Only the first successful call in the process reads the rest. A later
    // call -- also one after dbg_Terminate -- keeps the first log stream,
    // filters and masks: reading them again would reopen the log with "w+",
    // truncating what the first run wrote and losing the open stream.
    vx::dbg::Settings settings;
    vx::dbg::settings_read(&settings);
    g_state.module_filter = settings.modules;
    g_state.submodule_filter = settings.submodules;
    settings.modules = settings.submodules = nullptr;
    if (settings.log_file != nullptr) {
      // A path that cannot be opened leaves the debugger output in place.
      g_state.log = std::fopen(settings.log_file, "w+");
    }
    g_state.level_mask.store(settings.level_mask, std::memory_order_relaxed);
    g_state.info_mask = settings.info_mask;
    vx::dbg::settings_release(&settings);
    g_state.configured = true;
  }
  g_state.initialised.store(1, std::memory_order_release);
  return 0;
}

extern "C" VX_API void dbg_Terminate(void) {
  vx::dbg::capture_replay_finish();
  // The log file stays open: what is written after a new dbg_Init goes on
  // into the same file.
  g_state.initialised.store(0, std::memory_order_release);
}

extern "C" VX_API int dbg_SubModActive(const vx_wchar *module, const vx_wchar *submodule) {
  // Asked at the top of every traced call: without VX_MODULES this is one
  // load and one compare.
  if (g_state.module_filter == nullptr) return 0;
  return vx::dbg::name_active(g_state.module_filter, module) &&
                 vx::dbg::name_active(g_state.submodule_filter, submodule)
             ? 1
             : 0;
}

extern "C" VX_API int dbg_EntryActive(void) { return 1; }

extern "C" VX_API void dbg_RegisterModule(uintptr_t, const vx_wchar *) {}

extern "C" VX_API void dbg_UnRegisterModule(uintptr_t, const vx_wchar *) {}

extern "C" VX_API const vx_wchar *dbg_GetRegisteredModule(uintptr_t) { return u"XXXX"; }

extern "C" VX_API void dbg_TraceEnable(void) {
  g_state.enabled.store(1, std::memory_order_relaxed);
}

extern "C" VX_API void dbg_TraceDisable(void) {
  g_state.enabled.store(0, std::memory_order_relaxed);
}

extern "C" VX_API void dbg_TraceSetLevel(uint32_t mask) {
  g_state.level_mask.store(mask | vx::dbg::kLevelErr, std::memory_order_relaxed);
}

extern "C" VX_API void dbg_GetVersion(uint32_t *version) {
  // The caller is meant to pass a valid pointer; a null one is ignored
  // rather than written through.
  if (version != nullptr) *version = vx::dbg::kVersion;
}
