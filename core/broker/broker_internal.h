// What the broker's files share: the status words of the family, its trace
// labels, the records behind the class, object and data handles and the
// catalogue, and the internal operations on them.
#ifndef VXCOM_CORE_BROKER_BROKER_INTERNAL_H
#define VXCOM_CORE_BROKER_BROKER_INTERNAL_H

#include <vxcom/vxbroker.h>
#include <vxcom/vxcomponent.h>
#include <vxcom/vxhdrpars.h>
#include <vxcom/vxservices.h>
#include <vxcom/vxstatus.h>

#include <cstddef>
#include <cstdint>

#include "core/debug/callframe.h"
#include "core/services/status.h"

namespace vx {

// ---- status words of the broker (module 21, submodule 1) ----------------------
// The public names of vxstatus.h under the family's short names.

inline constexpr vx_status kBrkInvalidComponent = VX_BRK_INVALID_COMPONENT;
inline constexpr vx_status kBrkNoBrokerString = VX_BRK_NO_BROKERSTRING;
inline constexpr vx_status kBrkNoEngine = VX_BRK_NO_ENGINE;
inline constexpr vx_status kBrkInvalidBrokerString = VX_BRK_INVALID_BROKERSTRING;
inline constexpr vx_status kBrkDataRead = VX_BRK_DATA_READ;
inline constexpr vx_status kBrkModuleLoad = VX_BRK_MODULE_LOAD;
inline constexpr vx_status kBrkNotReleased = VX_BRK_NOT_RELEASED;
inline constexpr vx_status kBrkInterfaceNotFound = VX_BRK_INTERFACE_NOT_FOUND;
inline constexpr vx_status kBrkTagNotFound = VX_BRK_TAG_NOT_FOUND;
inline constexpr vx_status kBrkModuleNotFound = VX_BRK_MODULE_NOT_FOUND;
inline constexpr vx_status kBrkUnexpected = VX_BRK_UNEXPECTED;
inline constexpr vx_status kBrkInvalidArgument = VX_BRK_INVALID_ARGUMENT;
inline constexpr vx_status kBrkNoMemory = VX_BRK_NO_MEMORY;
inline constexpr vx_status kBrkBusy = VX_BRK_BUSY;

// ---- trace labels ------------------------------------------------------------------

extern const TraceFamily kBrkTrace;  // "BROKER" / "BROKER"
// The source path the broker's trace records name: a label, not a file of
// this tree. It is part of what the traces show, so it stays as it is when
// files move.
inline constexpr const vx_wchar *kBrkFile = u"core/broker/src/broker";

// Tags under which the broker's records are registered as live, so that a
// closed or foreign handle is refused instead of read. They are private to
// the library and differ from every safe-handle tag.
inline constexpr uint32_t kBrkTagClass = 0x00150001u;
inline constexpr uint32_t kBrkTagObject = 0x00150002u;
inline constexpr uint32_t kBrkTagData = 0x00150003u;

// ---- records -----------------------------------------------------------------------

struct BrkAddOn;
struct BrkEngine;

struct BrkInterface {
  uint32_t id;  // low 8 bits of the id asked for
  void *pointer;
  BrkInterface *next;
};

// A loaded module of an engine or an add-on.
struct BrkModule {
  void *library;
  bool own_load;  // false: the engine's library, shared
  vx_component_entry entry;
  vx_component_table *table;
  BrkInterface *interfaces;
  vx_handle class_handle;
  uint32_t ref_count;
  vx_brk_class *cls;
  vx_brk_object *opener;  // the object class-open received, or null
  // The engine whose record holds it or whose library it shares; null for the
  // own module of a shared add-on.
  BrkEngine *engine;
  BrkAddOn *addon;  // the add-on it serves, or null for the engine's own module
  // Modules of shared add-ons whose DLL is "ENGINE" live with the engine that
  // loaded them (one per engine and add-on), linked from BrkEngine::bound.
  bool bound;
  BrkModule *next_bound;
};

struct BrkAddOn {
  vx_hdr_file *file;  // null for an inline add-on
  vx_hdr_tag *tags;   // the header's top level, or the ADDON element's children
  char *directory;    // null for an inline add-on
  const vx_wchar *comptype;
  const vx_wchar *name;
  const vx_wchar *broker_string;
  const vx_wchar *language;  // or null
  uint32_t priority;
  uint32_t name_hash;  // of broker_string, set when it joins a list
  BrkModule *module;
  vx_brk_data *data;  // open data records, newest first
  bool is_shared;     // found below "shared": belongs to no engine
  BrkAddOn *next;
};

struct BrkEngine {
  vx_hdr_file *file;
  char *directory;
  const vx_wchar *comptype;
  const vx_wchar *name;
  const vx_wchar *broker_string;
  uint32_t object_count;
  BrkModule *module;
  BrkModule *bound;  // modules of shared "ENGINE" add-ons loaded for this engine
  BrkAddOn *addons;
  BrkEngine *next;
};

// One interface pointer handed out, kept in the class: the module record
// that handed it out, the object that holds it (null once that object has
// closed) and how many times it holds it from there. engine says whose
// objects may give it back: that engine's, or every object of the class
// (null) for the own module of a shared add-on, which every object reaches.
struct BrkGrant {
  void *pointer;
  BrkModule *module;
  vx_brk_object *holder;
  BrkEngine *engine;
  uint32_t count;
  BrkGrant *next;
};

// A module load in progress, for the object it runs for: the target's
// module slot (engine and add-on as brk_module_of finds them; engine null for
// an add-on whose record is its own). Loads nest, since a shared record
// loads its engine's module first and a class-open may query other targets;
// the class points to the innermost.
struct BrkLoading {
  vx_brk_object *object;
  BrkEngine *engine;
  BrkAddOn *addon;
  BrkLoading *outer;
};

}  // namespace vx

struct vx_brk_class {
  vx_heap heap;
  bool owns_lock;
  vx_critsec lock;
  vx_brk_callback callback;
  char *directory;  // UTF-8 copy
  vx::BrkEngine *engines;
  vx::BrkAddOn *shared;
  uint32_t object_count;
  vx::BrkGrant *grants;     // interfaces handed out and not given back
  vx::BrkLoading *loading;  // module loads in progress, innermost first
};

struct vx_brk_object {
  vx_brk_class *cls;
  vx_brk_callback callback;
  vx_wchar *language;  // or null
  vx::BrkEngine *engine;
  uint32_t opened_modules;  // loaded modules whose class-open received this object
};

struct vx_brk_data {
  vx_hdr_file *file;  // the add-on's, borrowed
  vx_hdr_data *entry;
  vx_wchar *name;  // the block's own BROKERSTRING
  uint32_t ref_count;
  vx::BrkAddOn *addon;
  vx_brk_class *cls;
  vx_brk_data *next;
  vx_brk_data *previous;
};

namespace vx {

// ---- the class lock --------------------------------------------------------------

class ClassLock {
 public:
  explicit ClassLock(vx_brk_class *cls) : cls_(cls) { critsec_Enter(cls_->lock); }
  ~ClassLock() { critsec_Leave(cls_->lock); }
  ClassLock(const ClassLock &) = delete;
  ClassLock &operator=(const ClassLock &) = delete;

 private:
  vx_brk_class *cls_;
};

// ---- handles --------------------------------------------------------------------------

bool brk_class_live(const vx_brk_class *cls);
bool brk_object_live(const vx_brk_object *object);
bool brk_data_live(const vx_brk_data *data);

// ---- text --------------------------------------------------------------------------------

// Broker strings compare without regard to case: ASCII letters fold, every
// other unit compares as it is (what the system's case-blind compare did in
// the code pages broker strings were written in).
int brk_icmp(const vx_wchar *a, const vx_wchar *b);
bool brk_iprefix(const vx_wchar *text, const vx_wchar *prefix, size_t prefix_length);

// brk_ConvertToWideCharA: an 8-bit (UTF-8) string as a new UTF-16 heap copy;
// null when it is not valid UTF-8 or memory runs out.
vx_wchar *brk_ConvertToWideCharA(vx_heap heap, const char *text);
// The other way; null on failure.
char *brk_ConvertToCharA(vx_heap heap, const vx_wchar *text);
// A file or directory name as the platform's bytes, a new heap string: the
// lossless file-name conversion, so a name that came from the platform
// through wide text gets its own bytes back. Null on failure.
char *brk_path_bytes(vx_heap heap, const vx_wchar *path);
char *brk_strdup(vx_heap heap, const char *text);

// An 8-bit string shown in a trace line: converted into a small buffer, with
// the text "<invalid>" when it is not UTF-8 (display only, never allocates).
class ShownText {
 public:
  explicit ShownText(const char *text);
  const vx_wchar *get() const { return buffer_; }

 private:
  vx_wchar buffer_[256];
};

// A broker string converted to UTF-16 for the length of a call: in place
// when it is short (most are), on the heap otherwise.
class WideName {
 public:
  WideName() = default;
  ~WideName();
  WideName(const WideName &) = delete;
  WideName &operator=(const WideName &) = delete;
  // False when the text is not UTF-8 or memory runs out.
  bool convert(vx_heap heap, const char *text);
  const vx_wchar *get() const { return text_; }

 private:
  vx_wchar inline_[128];
  vx_wchar *text_ = nullptr;
  vx_wchar *owned_ = nullptr;
  vx_heap heap_ = 0;
};

// The start of the calls on an object and a broker string, once their
// out-parameter is cleared: traces both, refuses a null or closed object, a
// missing string or other missing arguments (args_given false) with
// 0x80150182, and converts the string into wide (conversion failure:
// 0x80150180). Failures are traced.
vx_status brk_named_call(CallFrame &frame, vx_brk_object *object, const char *broker_string,
                         bool args_given, WideName &wide);

// The value of the first tag of that name in one sibling list, or null.
const vx_wchar *brk_tag_value(vx_hdr_tag *list, const vx_wchar *name);

// A broker string split into its add-on part and data name (at the last ":"
// that is neither first nor last). Both halves are heap copies.
struct SplitName {
  vx_wchar *addon = nullptr;
  vx_wchar *data = nullptr;  // null: no data name given
};
bool brk_split(vx_heap heap, const vx_wchar *text, SplitName *out);
void brk_split_free(vx_heap heap, SplitName *split);

// ---- catalogue ------------------------------------------------------------------------

void brk_scan_engines(vx_brk_class *cls);
vx_status brk_AddEngineToClass(const char *directory, const char *path, vx_brk_class *cls);
vx_status brk_UpdateAddOnList(vx_brk_class *cls, BrkEngine *engine);
// The list an add-on scan adds to (its records and its index of their
// broker strings), for the scan's length.
struct BrkListIndex;
vx_status brk_AddAddOn(const char *path, const char *directory, BrkEngine *engine,
                       vx_brk_class *cls, BrkListIndex *list);
BrkEngine *brk_find_engine(vx_brk_class *cls, const vx_wchar *broker_string);
// Resolves an add-on name for an object under the class lock (callbacks
// included). *found is null with status 0 when nothing answers; *by_default
// tells whether the name that found it was a "/def" name.
vx_status brk_resolve_addon(vx_brk_object *object, const vx_wchar *name, BrkAddOn **found,
                            bool *by_default, CallFrame &frame);
void brk_free_addon(vx_heap heap, BrkAddOn *addon);
void brk_free_engine(vx_heap heap, BrkEngine *engine);
void brk_free_addon_list(vx_heap heap, BrkAddOn *first);
// The number of rounds a callback may answer 1 before the name is given up.
inline constexpr uint32_t kBrkCallbackRounds = 16;

// ---- watching the catalogue -------------------------------------------------------
// What the scans pass over and how a "/def" name chooses, told to an
// observer so that a tool can show a user why a component is missing or why
// another one won. The scans and resolutions run on the thread that opens
// the class or object or asks for the name, so the observer is set per
// thread; with none set, each scan and search pays one thread-local read.

enum class BrkSkip {
  kRefused,      // the header could not be read or lacks what it needs: status
  kOtherEngine,  // an add-on whose ENGINE text (detail) lacks the engine's name
  kDuplicate,    // an add-on whose broker string (detail) an earlier one holds
  kTooLong,      // a file or directory whose path (given whole) is too long to open
};

// One add-on a "/def" search looked at: in pass 1 (the object's engine's
// add-ons) or pass 2 (the shared ones).
enum class BrkDefStep {
  kOtherLanguage,  // its prefix fits, its LANGUAGE is not the object's
  kTaken,          // the best so far (higher, or equal and later in the list)
  kPassedOver,     // a lower priority than the best so far
};

// Why a module path was refused or a module load failed (brk_LoadModule), for
// a caller that wants to say so without a trace.
enum class BrkLoadStep {
  kNoDll,        // the header has no DLL tag
  kDllAbsolute,  // the DLL value (detail) is absolute
  kDllOutside,   // the DLL value (detail) leads out of the class directory
  kLoader,       // the system's loader refused the file; detail: its text
  kNoEntryTag,   // the header names no GETINTERFACE
  kNoEntry,      // the module has no function of that name; detail: the name
  kEntry,        // the entry point failed for id 0; detail: its name, status: its result
  kClassOpen,    // class-open failed; status: its result
};

struct BrkWatch {
  void (*skipped)(void *context, const char *path, BrkSkip why, vx_status status,
                  const vx_wchar *detail);
  void (*def_step)(void *context, int pass, const BrkAddOn *addon, BrkDefStep step);
  void *context;
  // A DLL value refused (by a load or by brk_InfoQuery) or a module load
  // that failed, with the module path (null when there is none) and what the
  // step gives; told before the call returns.
  void (*load_failed)(void *context, BrkLoadStep step, const char *path, vx_status status,
                      const vx_wchar *detail);
};

// Sets the calling thread's observer (null: none); any callback may be null.
// Returns the observer it replaces, so that a call can watch for a while and
// then put back the one its caller had.
const BrkWatch *brk_set_watch(const BrkWatch *watch);
// Tells the calling thread's observer, if it has one, why a module path was
// refused or a module load failed.
void brk_watch_load_failed(BrkLoadStep step, const char *path, vx_status status,
                           const vx_wchar *detail);

// ---- modules ------------------------------------------------------------------------

// The module record of a target (an engine when addon is null) for an object,
// or null when it is not loaded.
BrkModule *brk_module_of(vx_brk_object *object, BrkAddOn *addon);
// Whether an add-on runs in its engine's library: inline, or DLL "ENGINE".
bool brk_uses_engine_module(const BrkAddOn *addon);
// GetDllFullPathName: the module path of a target as a new UTF-8 heap string;
// *shared tells whether the target uses the engine's module.
vx_status brk_module_path(vx_brk_object *object, BrkAddOn *addon, char **path, bool *shared,
                          CallFrame &frame);
// The module path of an engine (its DLL joined to its directory).
vx_status brk_engine_path(vx_brk_class *cls, BrkEngine *engine, char **path, CallFrame &frame);
vx_status brk_LoadModule(vx_brk_object *object, BrkAddOn *addon);
// Unloads a module record and clears its slot; a shared record whose engine
// module is left with count 0 takes that one along.
void brk_unload_module(BrkModule *module);
// Whether a module load runs for the object (its class-open may be calling).
bool brk_load_in_progress(const vx_brk_class *cls, const vx_brk_object *object);
// Tells the loaded modules whose class-open received the object that it is
// gone: they keep its address, which the broker no longer takes.
void brk_forget_opener(vx_brk_class *cls, const vx_brk_object *object);
// Whether anything of this add-on is in use: a loaded module or open data.
inline bool brk_addon_busy(const BrkAddOn *a) { return a->module != nullptr || a->data != nullptr; }

}  // namespace vx

#endif  // VXCOM_CORE_BROKER_BROKER_INTERNAL_H
