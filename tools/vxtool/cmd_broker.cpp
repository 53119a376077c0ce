// vxtool broker: a class directory as the broker sees it -- the catalogue
// with the files it passed over and why, how a name resolves (and for
// "/def" which candidates there were and why the winner won), tag values,
// data blocks, and an interface query that loads the module for real.
//
// Everything shown comes from the library: the public calls where they
// answer the question, the catalogue records and the catalogue's watch hook
// (the files a scan skipped, the steps of a "/def" choice) where they do not.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vxcom/vxbroker.h>
#include <vxcom/vxservices.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/broker/broker_internal.h"
#include "core/platform/platform.h"
#include "tools/vxtool/commands.h"
#include "tools/vxtool/load_reason.h"
#include "tools/vxtool/status_text.h"
#include "tools/vxtool/tool_output.h"
#include "tools/vxtool/tool_text.h"

namespace vxtool {
namespace {

// The --timeout default stated here is also the initial value of Options::timeout, and the options
// named for each subcommand are the ones parse accepts for it. Change them together.
const char kUsage[] =
    "usage: vxtool broker list DIR [--engine BS] [--output text|tsv|json]\n"
    "       vxtool broker resolve DIR [--engine BS] [--lang L] NAME\n"
    "       vxtool broker inspect DIR BS [--engine BS]\n"
    "       vxtool broker check DIR [--timeout SECONDS]\n"
    "       vxtool broker tag DIR BS TAG [--engine BS]\n"
    "       vxtool broker data DIR BS[:NAME] [--engine BS] [-o OUT]\n"
    "       vxtool broker query DIR BS ID [--engine BS]\n"
    "\n"
    "DIR is a class directory: one subdirectory per engine with its header, the\n"
    "engine's add-ons below it, shared add-ons below DIR/shared. A DIR that does\n"
    "not exist is an error.\n"
    "list     the engines (or the one --engine names), their add-ons (inline ones\n"
    "         and those from files) and the shared add-ons, in catalogue order, with\n"
    "         type, broker string, name, language, priority, version and module (a\n"
    "         module file that is missing or no file, and a refused DLL value, are\n"
    "         marked); then every header file the scans passed over and why. tsv and\n"
    "         json: one line a component (section, then the columns).\n"
    "resolve  the broker string NAME resolves to, for an object on --engine (or\n"
    "         none) with default language --lang; for a \"/def\" name every candidate\n"
    "         with its priority and language, and why the winner won; an engine's\n"
    "         broker string resolves to the engine. Exit 1 when nothing resolves.\n"
    "inspect  everything the catalogue knows of the component BS, wherever it is\n"
    "         (on --engine only, when given): kind, header, module, every tag, its\n"
    "         data blocks with sizes, and for an engine the add-ons it sees.\n"
    "check    loads every module of DIR, each in a process of its own (killed after\n"
    "         --timeout seconds, default 10): asks the entry point for its table,\n"
    "         runs class-open and class-close. One line a component: ok, or what\n"
    "         failed and why. Exit 1 when one failed.\n"
    "tag      the value of TAG in the header of the engine or add-on BS\n"
    "         (\"addon:block\" looks inside that DATABLOCK).\n"
    "data     the bytes of the data block BS[:NAME] (\"data\" without NAME), to OUT\n"
    "         or standard output.\n"
    "query    loads the module of BS, asks it for interface ID (decimal or 0x...),\n"
    "         shows the class handle its class-open filled and the interface pointer,\n"
    "         and releases it again.\n"
    "tag, data and query open the object on --engine when given, else on BS when BS\n"
    "names an engine, else without engine. Errors show the status word and its text,\n"
    "and why a module did not load; the exit status is then 1 (2 for bad usage).\n";

// Hands back the exit code of usage_error, so that a command can end with "return usage(...)" in
// one statement.
int usage(const std::string &message) { return usage_error("broker", message); }

// The word and its family's text: the broker passes on the words of the
// families below it as they are.
std::string status_text(vx_status s) { return status_line(s); }

int fail(vx_status s, const std::string &what) {
  // Results printed so far go out before the error line, so that the two streams keep their order
  // when both end up on one terminal. The return value lets callers write "return fail(...)".
  out_flush();
  std::fprintf(stderr, "vxtool broker: %s: %s\n", status_text(s).c_str(), what.c_str());
  return kExitFailure;
}

// The pointers are borrowed from argv and nothing here is copied. Null means that the option was
// not given, which the commands pass on as "no engine" or "no language".
struct Options {
  const char *engine = nullptr;
  const char *language = nullptr;
  const char *out = nullptr;
  OutputForm output = OutputForm::kText;
  unsigned timeout = 10;            // seconds, for check
  std::vector<const char *> words;  // DIR first
};

// Options may stand anywhere after the subcommand; each belongs to the
// subcommands named here. "" when they are all right, else what is wrong.
std::string parse(int argc, char **argv, const std::string &sub, Options *o) {
  // argv[1] is the subcommand, which cmd_broker has read already, so the options and words start
  // at index 2.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    // A known option without a value after it, or one that belongs to another subcommand, matches
    // none of these branches and ends up as an unknown option. For example "check DIR --engine X"
    // is refused that way.
    if (a == "--engine" && has_value && sub != "check") {
      o->engine = argv[++i];
    } else if (a == "--lang" && has_value && sub == "resolve") {
      o->language = argv[++i];
    } else if (a == "-o" && has_value && sub == "data") {
      o->out = argv[++i];
    } else if (a == "--output" && has_value && sub == "list") {
      if (!parse_output_form(argv[++i], &o->output)) return "--output is text, tsv or json";
    } else if (a == "--timeout" && has_value && sub == "check") {
      char *end = nullptr;
      const unsigned long seconds = std::strtoul(argv[++i], &end, 10);
      // strtoul accepts a minus sign and wraps the value round, hence the separate test for '-'.
      // "5x" is refused because end stops at the x, and an empty value because it reads as 0.
      if (*end != 0 || seconds == 0 || seconds > 3600 || argv[i][0] == '-') {
        return "--timeout takes seconds, 1 to 3600";
      }
      o->timeout = static_cast<unsigned>(seconds);
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return "unknown option '" + a + "'";
    } else {
      // A single "-" is a word, not an option. After -o it does not get here, because that branch
      // has already consumed it.
      o->words.push_back(argv[i]);
    }
  }
  return "";
}

// A class with the objects opened on it, closed in reverse order at the end.
class Session {
 public:
  ~Session() {
    // The objects go before the class they were opened on. If the class was never opened, cls_ is
    // still null and there are no objects either, so the destructor does nothing.
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) brk_ObjClose(*it);
    if (cls_ != nullptr) brk_ClassClose(cls_);
  }
  vx_status open(const char *directory) {
    // The directory text is kept as the user typed it; shown_path and load_reasons are given it
    // later to shorten paths and to explain load failures.
    directory_ = directory;
    std::u16string wide = path_to_wide(directory);
    return brk_ClassOpenEx(&cls_, wide.c_str(), 0, 0, g_vxNullHandle, nullptr);
  }
  vx_status object(const char *engine, const char *language, vx_brk_object **out) {
    vx_status s = brk_ObjOpen(out, engine, language, cls_, nullptr);
    // An object is recorded here once it is open, and the destructor closes it. Callers get a
    // borrowed pointer that they must not close and must not use after the session ends.
    if (s == VX_OK) objects_.push_back(*out);
    return s;
  }
  // The object tag, data and query work on: on the engine given, else on
  // broker_string when that names an engine, else on none.
  vx_status object_for(const char *engine, const char *broker_string, vx_brk_object **out) {
    if (engine != nullptr) return object(engine, nullptr, out);
    // This is a trial: its status is dropped, and when it fails the caller sees the status of the
    // open without an engine instead.
    if (object(broker_string, nullptr, out) == VX_OK) return VX_OK;
    return object(nullptr, nullptr, out);
  }
  vx_brk_class *cls() const { return cls_; }
  const std::string &directory() const { return directory_; }

 private:
  vx_brk_class *cls_ = nullptr;
  std::vector<vx_brk_object *> objects_;
  std::string directory_;
};

std::string priority_text(uint32_t priority) {
  // For example 5 gives "5", while the stored pattern 0xFFFFFFFF gives "4294967295 (-1)".
  std::string text = std::to_string(priority);
  // A PRIORITY written negative is kept as its 32-bit pattern and compared
  // unsigned, so it ranks above every positive one; show what was written.
  if (priority > 0x7FFFFFFFu) {
    text += " (" + std::to_string(static_cast<int32_t>(priority)) + ")";
  }
  return text;
}

// Null, which stands for an absent tag, becomes "-". A tag that is present but empty stays an
// empty string.
std::string or_dash(const vx_wchar *text) { return text != nullptr ? to_utf8(text) : "-"; }

// ---- tables -------------------------------------------------------------------------

class Table {
 public:
  // Row 0 is the head, which is why size() subtracts one. The head also fixes the number of
  // columns: print sizes its width list from it, so a row passed to add must not have more cells
  // than the head.
  explicit Table(std::vector<std::string> head) { rows_.push_back(std::move(head)); }
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  size_t size() const { return rows_.size() - 1; }
  void print() const {
    std::vector<size_t> width(rows_[0].size(), 0);
    for (const auto &r : rows_) {
      for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
    }
    for (const auto &r : rows_) {
      std::string line = " ";
      for (size_t i = 0; i < r.size(); ++i) {
        line += " " + r[i];
        // The last cell is not padded, so lines do not end in blanks. With a column 6 wide and the
        // cell "ab", 6 - 2 + 1 = 5 blanks follow, and the one put before the next cell makes the
        // gap after the widest entry two.
        if (i + 1 < r.size()) line.append(width[i] - r[i].size() + 1, ' ');
      }
      out_printf("%s\n", line.c_str());
    }
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

// ---- what the catalogue reports -------------------------------------------------------

struct Skipped {
  // The texts are copies, so an entry does not depend on the pointers the catalogue passed to the
  // callback.
  std::string path;
  vx::BrkSkip why;
  vx_status status;
  std::string detail;
  std::string engine;  // the engine whose add-ons were being scanned, if any
};

// The add-on pointer is borrowed from the catalogue, so a step may be read only while the
// session's class is open. Pass 1 is the search of the engine's add-ons, pass 2 that of the shared
// ones.
struct DefStep {
  int pass;
  const vx::BrkAddOn *addon;
  vx::BrkDefStep step;
};

// Collects the catalogue's reports on this thread while it lives.
class Watch {
 public:
  // The initializers follow the field order of vx::BrkWatch, with this as the context the
  // callbacks get back. The catalogue keeps the address of watch_, so the object must stay where
  // it is, which is why copying is deleted.
  Watch() : watch_{on_skip, on_def_step, this, on_load_failed} { vx::brk_set_watch(&watch_); }
  // The hook is cleared, not set back to an earlier one, so two Watch objects must not overlap on
  // one thread: the end of the inner one would leave the outer one without reports.
  ~Watch() { vx::brk_set_watch(nullptr); }
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;

  std::vector<Skipped> skipped;
  std::vector<DefStep> steps;
  std::vector<LoadFailure> load_failures;
  std::string engine;  // set while an engine's add-ons are scanned

  // The callbacks the catalogue calls, and the record it is handed; public
  // with the results they fill, as nothing here guards an invariant.
  static void on_skip(void *context, const char *path, vx::BrkSkip why, vx_status status,
                      const vx_wchar *detail) {
    auto *w = static_cast<Watch *>(context);
    // The engine name is taken at the moment of the report. A file skipped outside an engine's
    // add-on scan gets an empty name, and skip_reason words its text by that.
    w->skipped.push_back(
        {path, why, status, detail != nullptr ? to_utf8(detail) : std::string(), w->engine});
  }
  static void on_def_step(void *context, int pass, const vx::BrkAddOn *addon, vx::BrkDefStep step) {
    static_cast<Watch *>(context)->steps.push_back({pass, addon, step});
  }
  static void on_load_failed(void *context, vx::BrkLoadStep step, const char *path,
                             vx_status status, const vx_wchar *detail) {
    // Path and detail may both be null in a report and are stored as empty strings then.
    static_cast<Watch *>(context)->load_failures.push_back(
        {step, path != nullptr ? path : "", status, detail != nullptr ? to_utf8(detail) : ""});
  }
  vx::BrkWatch watch_;
};

// The reasons collected since a mark, joined; "" when there are none.
std::string load_reasons(const Session &session, const Watch &watch, size_t from = 0) {
  // The argument from is the size load_failures had before some call, so that a command making
  // many calls can pick out the failures of the last one. With 0 the whole list is used.
  return load_reasons(session.directory(), watch.load_failures, from);
}

// ---- list -----------------------------------------------------------------------------------

// What stands in the way of loading a module file: "" when it is a file that
// can be read, else why not, as a note beside the path.
std::string file_state(const std::string &path) {
  struct stat st {};
  // stat follows symbolic links: a link to a module counts as the file it points to, and a
  // dangling link gives ENOENT and is shown as missing.
  if (stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? " (missing: no such file)"
                           : std::string(" (cannot be read: ") + std::strerror(errno) + ")";
  }
  if (!S_ISREG(st.st_mode)) return " (not a file)";
  if (access(path.c_str(), R_OK) != 0) {
    return std::string(" (cannot be read: ") + std::strerror(errno) + ")";
  }
  return "";
}

// The module of a component as the library computes it (brk_InfoQuery of an
// exact name), shown below the class directory; "-" when it has no DLL.
std::string module_text(const Session &session, Watch &watch, vx_brk_object *object,
                        const vx_wchar *bs, const vx::BrkAddOn *addon) {
  vx_wchar *info = nullptr;
  std::string name = to_utf8(bs);
  // The same watch serves many components in list and inspect. Remembering the length here keeps
  // the failures of components queried earlier out of this one's text.
  const size_t mark = watch.load_failures.size();
  vx_status s = brk_InfoQuery(object, name.c_str(), &info);
  // An engine's own row passes a null add-on, so the test must come before the call; uses_engine
  // is then false.
  bool uses_engine = addon != nullptr && vx::brk_uses_engine_module(addon);
  if (s != VX_OK) {
    // A missing tag is an ordinary answer here, shown as a component without a module and not as
    // an error.
    if (s == vx::kBrkTagNotFound) return "- (no DLL)";
    // Such an add-on has no module path of its own, and list and inspect ask for shared add-ons on
    // an object without engine. The query then has no engine module to name, so the failure is
    // worded as a description.
    if (uses_engine && addon->is_shared) {
      return "ENGINE (the module of the querying object's engine)";
    }
    const std::string reason = load_reasons(session, watch, mark);
    return "(" + status_text(s) + (reason.empty() ? "" : ": " + reason) + ")";
  }
  // The text has to be copied before the release on the next line, which gives the library its
  // string back.
  const std::string full = to_utf8(info);
  brk_InfoRelease(object, info);
  std::string path = shown_path(session.directory(), full);
  if (uses_engine) path += " (the engine's)";
  // file_state gets the full path, since the one for display may be shortened relative to the
  // class directory and would not be found from the current directory.
  return path + file_state(full);
}

std::string header_text(const Session &session, const vx::BrkEngine *engine,
                        const vx::BrkAddOn *addon) {
  // An inline add-on has no header of its own, so the engine's header is named and engine must not
  // be null. For shared add-ons the callers pass a null engine, which works because those have a
  // file.
  if (addon->file == nullptr) {
    return "(inline in " + shown_path(session.directory(), to_utf8(engine->file->file_name)) + ")";
  }
  return shown_path(session.directory(), to_utf8(addon->file->file_name));
}

// One component of the list: the section it is listed in ("engine", the
// engine's broker string for its add-ons, "shared"), and its columns.
struct Listed {
  std::string section;
  std::vector<std::string> columns;  // as kListColumns
};

// list_addons fills its columns in this order, and print_row takes the json keys from here by
// index. A new column has to be added in both places at the same position.
const char *const kListColumns[] = {"HEADER",   "TYPE",     "BROKER STRING", "NAME",
                                    "LANGUAGE", "PRIORITY", "VERSION",       "MODULE"};

void list_addons(const Session &session, Watch &watch, vx_brk_object *object,
                 const vx::BrkEngine *engine, const vx::BrkAddOn *first, const std::string &section,
                 std::vector<Listed> *rows) {
  // object must be one opened on the engine whose add-ons these are, or one without engine for the
  // shared list, as module_text asks the library for the module through it.
  for (const vx::BrkAddOn *a = first; a != nullptr; a = a->next) {
    rows->push_back({section,
                     {header_text(session, engine, a), to_utf8(a->comptype),
                      to_utf8(a->broker_string), to_utf8(a->name), or_dash(a->language),
                      priority_text(a->priority), or_dash(vx::brk_tag_value(a->tags, u"VERSION")),
                      module_text(session, watch, object, a->broker_string, a)}});
  }
}

// The add-ons of one section as a table, under its title.
void print_section(const std::vector<Listed> &rows, const std::string &section,
                   const std::string &title) {
  Table table(std::vector<std::string>(std::begin(kListColumns), std::end(kListColumns)));
  for (const Listed &r : rows) {
    if (r.section == section) table.add(r.columns);
  }
  out_printf("\n%s (%zu):\n", title.c_str(), table.size());
  if (table.size() > 0) table.print();
}

// tsv: the section, then the columns; json: one object a component, keys
// in lower case with underscores.
void print_row(OutputForm form, const std::string &section, const std::vector<std::string> &cols,
               const char *const *names) {
  // Any form other than kTsv is built as json here, so the text form must not be passed; do_list
  // prints its tables for that.
  std::string line =
      form == OutputForm::kTsv ? tsv_field(section) : "{\"section\":" + json_string(section);
  for (size_t i = 0; i < cols.size(); ++i) {
    if (form == OutputForm::kTsv) {
      line += "\t" + tsv_field(cols[i]);
      continue;
    }
    std::string key = names[i];
    // Blanks become underscores and letters lower case, so that the heading "BROKER STRING" gives
    // the key "broker_string". names must have at least as many entries as cols.
    for (char &c : key) c = c == ' ' ? '_' : static_cast<char>(std::tolower(c));
    line += ",\"" + key + "\":" + json_string(cols[i]);
  }
  out_printf("%s%s\n", line.c_str(), form == OutputForm::kJson ? "}" : "");
}

std::string skip_reason(const Skipped &s) {
  switch (s.why) {
    case vx::BrkSkip::kOtherEngine:
      return "its ENGINE \"" + s.detail + "\" does not name the engine " + s.engine;
    case vx::BrkSkip::kDuplicate:
      return "the broker string " + s.detail + " is taken by an add-on found earlier" +
             (s.engine.empty() ? std::string(" (shared)") : " (add-ons of " + s.engine + ")");
    case vx::BrkSkip::kTooLong:
      return "the path is longer than the 4095 bytes a path may have";
    case vx::BrkSkip::kRefused:
      // A refused file is explained by the status the catalogue gave, so it goes on to the code
      // after the switch; the other reasons have returned their own sentence.
      break;
  }
  std::string text = status_text(s.status);
  if (s.status == vx::kBrkInvalidComponent && s.engine.empty()) {
    text += " (offered as an engine: COMPTYPE is not ASRENGINE, TTSENGINE or FXENGINE)";
  }
  return text;
}

int do_list(const Options &o) {
  Session session;
  // The watch is in place before the class is opened, so that header files passed over while the
  // engines are read are recorded as well as those from the later add-on scans.
  Watch watch;
  vx_status s = session.open(o.words[0]);
  if (s != VX_OK) return fail(s, o.words[0]);
  vx_brk_class *cls = session.cls();

  const char *const engine_columns[] = {"TYPE", "BROKER STRING", "NAME", "VERSION", "MODULE"};
  Table engines(std::vector<std::string>(std::begin(engine_columns), std::end(engine_columns)));
  std::vector<std::vector<std::string>> engine_rows;
  // Pairs each listed engine with the object opened on it, so that its add-ons can be queried
  // further down through the same object. The session owns the objects.
  std::vector<std::pair<const vx::BrkEngine *, vx_brk_object *>> opened;
  // Without --engine there is nothing to find, so an empty class directory lists zero engines and
  // succeeds. With it, the flag stays false until a match turns up, and the command ends with
  // kBrkNoEngine if none does.
  bool found = o.engine == nullptr;
  for (const vx::BrkEngine *e = cls->engines; e != nullptr; e = e->next) {
    std::string bs = to_utf8(e->broker_string);
    // Looking up the name gives one engine. If that is another record than e, two engines share
    // the broker string and e cannot be opened by name.
    const bool reachable = vx::brk_find_engine(cls, e->broker_string) == e;
    if (o.engine != nullptr &&
        !(reachable && vx::brk_icmp(e->broker_string, path_to_wide(o.engine).c_str()) == 0)) {
      continue;
    }
    found = true;
    std::string module = "-";
    if (reachable) {
      // Opening an object on the engine is what scans its add-ons.
      vx_brk_object *object = nullptr;
      // The name is set just around the open, which is when this engine's add-ons are scanned. If
      // it were left set, files skipped in a later scan would be put down to this engine.
      watch.engine = bs;
      s = session.object(bs.c_str(), nullptr, &object);
      watch.engine.clear();
      if (s != VX_OK) return fail(s, "object on " + bs);
      opened.emplace_back(e, object);
      module = module_text(session, watch, object, e->broker_string, nullptr);
    } else {
      module = "(not reachable: an engine listed earlier has this broker string)";
    }
    // The row is kept twice: engine_rows feeds the tsv and json lines, the table the aligned text.
    engine_rows.push_back({to_utf8(e->comptype), bs, to_utf8(e->name),
                           or_dash(vx::brk_tag_value(e->file->tags, u"VERSION")), module});
    engines.add(engine_rows.back());
  }
  if (!found) return fail(vx::kBrkNoEngine, o.engine);

  std::vector<Listed> rows;
  // Reading engine->addons relies on the loop above having opened an object on the engine, because
  // that is what fills the list.
  for (const auto &[engine, object] : opened) {
    list_addons(session, watch, object, engine, engine->addons, to_utf8(engine->broker_string),
                &rows);
  }
  vx_brk_object *none = nullptr;
  // The shared add-ons are queried without an engine, so one that runs in an engine's module shows
  // the ENGINE note from module_text and not the path of some particular engine.
  s = session.object(nullptr, nullptr, &none);
  if (s != VX_OK) return fail(s, "object without engine");
  list_addons(session, watch, none, nullptr, cls->shared, "shared", &rows);

  if (o.output != OutputForm::kText) {
    // One line a component: engines, add-ons (their section is their
    // engine's broker string, or "shared"), then the skipped files.
    for (const auto &r : engine_rows) print_row(o.output, "engine", r, engine_columns);
    for (const Listed &r : rows) print_row(o.output, r.section, r.columns, kListColumns);
    const char *const skipped_columns[] = {"PATH", "REASON"};
    for (const Skipped &k : watch.skipped) {
      print_row(o.output, "skipped", {shown_path(session.directory(), k.path), skip_reason(k)},
                skipped_columns);
    }
    return kExitOk;
  }
  out_printf("class directory %s\n\nengines (%zu):\n", o.words[0], engines.size());
  if (engines.size() > 0) engines.print();
  for (const auto &opened_engine : opened) {
    const std::string bs = to_utf8(opened_engine.first->broker_string);
    print_section(rows, bs, "add-ons of " + bs);
  }
  print_section(rows, "shared", "shared add-ons");

  out_printf("\nskipped files (%zu):\n", watch.skipped.size());
  for (const Skipped &k : watch.skipped) {
    out_printf("  %s: %s\n", shown_path(session.directory(), k.path).c_str(),
               skip_reason(k).c_str());
  }
  return kExitOk;
}

// ---- resolve -------------------------------------------------------------------------------

void explain_default(const Watch &watch, const vx_brk_object *object, const vx::BrkAddOn *winner,
                     const std::string &name) {
  // Cuts off the 4 characters of "/def", so "abc/def" gives the prefix "abc". The caller comes
  // here only when the library says it chose by default, which is what makes the cut valid.
  const std::string prefix = name.substr(0, name.size() - 4);
  const std::string language = object->language != nullptr
                                   ? "whose LANGUAGE is " + to_utf8(object->language) + " or absent"
                                   : "of any LANGUAGE (the object has no default language)";
  out_printf(
      "\"/def\": the add-on of highest PRIORITY (compared unsigned) whose broker string\n"
      "begins with \"%s\", %s\n",
      prefix.c_str(), language.c_str());
  // 0 is not a pass number, so the first step prints a title, and the next title comes when the
  // pass changes.
  int last_pass = 0;
  uint32_t candidates = 0;
  for (const DefStep &d : watch.steps) {
    if (d.pass != last_pass) {
      last_pass = d.pass;
      out_printf("%s:\n", d.pass == 1 ? "candidates among the engine's add-ons"
                                      : "candidates among the shared add-ons");
    }
    const vx::BrkAddOn *a = d.addon;
    const char *verdict = d.step == vx::BrkDefStep::kTaken ? "best so far"
                          : d.step == vx::BrkDefStep::kPassedOver
                              ? "lower than the best so far"
                              : "other language: not a candidate";
    // Only the pass that produced the winner is counted. A shared winner means that pass 2
    // decided, and steps of pass 1 must not raise the number given in the final sentence.
    if (d.step != vx::BrkDefStep::kOtherLanguage && d.pass == (winner->is_shared ? 2 : 1)) {
      ++candidates;
    }
    out_printf("  %-24s priority %-14s language %-8s %s\n", to_utf8(a->broker_string).c_str(),
               priority_text(a->priority).c_str(), or_dash(a->language).c_str(), verdict);
  }
  std::string why = to_utf8(winner->broker_string) + " won: ";
  const vx::BrkAddOn *tie = nullptr;
  for (const DefStep &d : watch.steps) {
    // Looks for another candidate of equal priority in the winner's pass. With A at 5, B at 5 and
    // C at 3, B wins as the later of the two, tie is A, and the text says 3 candidates with
    // highest priority 5. If several tie, the last one met is named.
    if (d.addon != winner && d.step != vx::BrkDefStep::kOtherLanguage &&
        d.pass == (winner->is_shared ? 2 : 1) && d.addon->priority == winner->priority) {
      tie = d.addon;
    }
  }
  if (candidates == 1) {
    why += "the only candidate";
  } else {
    why += "the highest priority, " + priority_text(winner->priority) + ", of " +
           std::to_string(candidates) + " candidates";
    if (tie != nullptr) {
      why += "; " + to_utf8(tie->broker_string) +
             " has the same priority and the later of equal priorities wins";
    }
  }
  // Without an engine there was no earlier search to mention, so the remark is left out for such
  // an object.
  if (winner->is_shared && object->engine != nullptr) {
    why += "; the engine's add-ons had no candidate, so the shared ones were searched";
  }
  out_printf("%s\n", why.c_str());
}

int do_resolve(const Options &o) {
  if (o.words.size() != 2) return usage("resolve takes DIR and NAME");
  Session session;
  vx_status s = session.open(o.words[0]);
  if (s != VX_OK) return fail(s, o.words[0]);
  vx_brk_object *object = nullptr;
  s = session.object(o.engine, o.language, &object);
  if (s != VX_OK) return fail(s, o.engine != nullptr ? o.engine : "object");
  const std::string name = o.words[1];
  std::u16string wide = to_wide(name.c_str());
  // An empty name cannot match anything useful, so it gets the library's status for a bad broker
  // string before any lookup.
  if (wide.empty()) return fail(vx::kBrkInvalidBrokerString, name);

  // A query names the object's engine before any add-on.
  if (object->engine != nullptr && vx::brk_icmp(object->engine->broker_string, wide.c_str()) == 0) {
    out_printf("%s\nthe object's engine\n", to_utf8(object->engine->broker_string).c_str());
    return kExitOk;
  }
  // Without --engine, an engine's broker string is what tag, data and query
  // open their object on, so it resolves to that engine.
  if (o.engine == nullptr) {
    if (const vx::BrkEngine *e = vx::brk_find_engine(session.cls(), wide.c_str()); e != nullptr) {
      out_printf("%s\nan engine: query, tag and data open their object on it\n",
                 to_utf8(e->broker_string).c_str());
      return kExitOk;
    }
  }
  // Made after the class and the object were opened, so that the steps recorded are those of the
  // one resolution below and explain_default does not meet reports from the scans.
  Watch watch;
  vx::BrkAddOn *found = nullptr;
  bool by_default = false;
  {
    // brk_resolve_addon is an internal call that takes the call frame as an argument, so frame and
    // class lock are set up here by hand. The block ends both before anything is printed.
    vx::CallFrame frame(vx::kBrkTrace, u"vxtool broker resolve", u"tools/vxtool/cmd_broker",
                        reinterpret_cast<uintptr_t>(object));
    vx::ClassLock lock(session.cls());
    s = vx::brk_resolve_addon(object, wide.c_str(), &found, &by_default, frame);
  }
  if (s != VX_OK) return fail(s, name);
  // Finding nothing is not an error for the library: the status is VX_OK and found stays null. The
  // answer therefore goes to standard output, and only the exit code tells a script.
  if (found == nullptr) {
    out_printf("%s resolves to nothing\n", name.c_str());
    return kExitFailure;
  }
  out_printf("%s\n", to_utf8(found->broker_string).c_str());
  if (by_default) {
    explain_default(watch, object, found, name);
  } else {
    // An add-on that is not shared was found through the object's engine, so object->engine is set
    // on that branch. The temporary string behind c_str() lives until out_printf has returned.
    out_printf("exact name, found among %s\n",
               found->is_shared
                   ? "the shared add-ons"
                   : ("the add-ons of " + to_utf8(object->engine->broker_string)).c_str());
  }
  return kExitOk;
}

// ---- tag, data, query ------------------------------------------------------------------------

// Opens the class DIR and the object the command works on (see Session::object_for).
int open_for(const Options &o, Session *session, vx_brk_object **object) {
  // words[1] is read below, so a command must check its number of words before it calls this.
  // Failures are already reported here, and the caller just returns the code.
  vx_status s = session->open(o.words[0]);
  if (s != VX_OK) return fail(s, o.words[0]);
  s = session->object_for(o.engine, o.words[1], object);
  if (s != VX_OK) return fail(s, o.engine != nullptr ? o.engine : o.words[1]);
  return kExitOk;
}

int do_tag(const Options &o) {
  if (o.words.size() != 3) return usage("tag takes DIR, BS and TAG");
  Session session;
  vx_brk_object *object = nullptr;
  if (int code = open_for(o, &session, &object); code != kExitOk) return code;
  vx_status s = VX_OK;
  std::u16string tag = to_wide(o.words[2]);
  const vx_wchar *value = nullptr;
  s = brk_TagQuery(object, o.words[1], tag.c_str(), &value);
  if (s != VX_OK) return fail(s, std::string(o.words[1]) + " " + o.words[2]);
  // The value belongs to the library until it is released, so it is printed first.
  out_printf("%s\n", to_utf8(value).c_str());
  brk_TagRelease(object, value);
  return kExitOk;
}

int do_data(const Options &o) {
  if (o.words.size() != 2) return usage("data takes DIR and BS[:NAME]");
  Session session;
  vx_brk_object *object = nullptr;
  if (int code = open_for(o, &session, &object); code != kExitOk) return code;
  vx_status s = VX_OK;
  vx_brk_data *data = nullptr;
  // From here on the data handle is open, so later errors are kept in code and not returned at
  // once. Every path then reaches the unmap, if there is a mapping, and the close.
  if ((s = brk_DataOpen(object, o.words[1], &data)) != VX_OK) return fail(s, o.words[1]);
  uint32_t size = 0;
  const void *bytes = nullptr;
  int code = kExitOk;
  // A block of size 0 is not mapped: bytes stays null, the output is empty and the unmap below is
  // skipped. Offset and length are both given as 0 in the map call, while the write uses the size
  // from the query.
  if ((s = brk_DataSizeQuery(object, data, &size)) != VX_OK ||
      (size > 0 && (s = brk_DataMap(object, data, 0, 0, &bytes)) != VX_OK)) {
    code = fail(s, o.words[1]);
  } else {
    if (o.out == nullptr || std::strcmp(o.out, "-") == 0) {
      // A failure is reported by main's final flush, with the others.
      if (size > 0 && !out_write(bytes, size)) code = kExitFailure;
    } else if (FILE *out = std::fopen(o.out, "wb"); out == nullptr) {
      report_write_error("broker", o.out, errno);
      code = kExitFailure;
    } else {
      bool written = size == 0 || std::fwrite(bytes, 1, size, out) == size;
      // errno is saved before fclose, which may overwrite it. fclose itself can fail when it
      // writes out the buffered rest, so it counts as a failed write; its error is used only if
      // fwrite had succeeded, which keeps the first cause.
      int error = errno;
      if (std::fclose(out) != 0 && written) {
        written = false;
        error = errno;
      }
      if (!written) {
        report_write_error("broker", o.out, error);
        code = kExitFailure;
      }
    }
    if (bytes != nullptr) brk_DataUnmap(object, data, bytes);
  }
  // The handle is closed in any case, but a failure to close is reported only when nothing went
  // wrong before, so that the user sees one error, the first.
  if ((s = brk_DataClose(object, data)) != VX_OK && code == kExitOk) code = fail(s, o.words[1]);
  return code;
}

int do_query(const Options &o) {
  if (o.words.size() != 3) return usage("query takes DIR, BS and ID");
  char *end = nullptr;
  const unsigned long long id = std::strtoull(o.words[2], &end, 0);
  // end equal to the start means that no digits were read, and a character left at end means
  // trailing text. The range test keeps the cast to uint32_t below from cutting bits off; for
  // example 0x100000000 is refused and does not become 0.
  if (end == o.words[2] || *end != 0 || id > 0xFFFFFFFFull) return usage("ID is a 32-bit number");
  Session session;
  vx_brk_object *object = nullptr;
  if (int code = open_for(o, &session, &object); code != kExitOk) return code;
  vx_status s = VX_OK;
  out_printf("object %s\n", object->engine != nullptr
                                ? ("on engine " + to_utf8(object->engine->broker_string)).c_str()
                                : "without engine");
  vx_wchar *info = nullptr;
  // This line is for information. If the query fails it is left out without a message, because the
  // interface query below meets the same name and reports its own status.
  if (brk_InfoQuery(object, o.words[1], &info) == VX_OK) {
    std::string len = o.words[1];
    // For a "/def" name the text is labelled as a choice, for an exact name as the module. "x/def"
    // counts as a default name, while "/def" alone does not, as something must stand before it.
    bool by_default = len.size() > 4 && len.compare(len.size() - 4, 4, "/def") == 0;
    out_printf("%s %s\n", by_default ? "chosen" : "module", to_utf8(info).c_str());
    brk_InfoRelease(object, info);
  }
  vx_handle module_class = g_vxNullHandle;
  void *iface = nullptr;
  // Created after the info query, so that the reasons shown on failure come from the interface
  // query alone.
  Watch watch;
  s = brk_InterfaceQuery(object, o.words[1], static_cast<uint32_t>(id), &module_class, &iface);
  if (s != VX_OK) {
    const std::string reason = load_reasons(session, watch);
    return fail(s, std::string("interface ") + o.words[2] + " of " + o.words[1] +
                       (reason.empty() ? "" : ": " + reason));
  }
  // A query that succeeds has loaded the module and its class-open (when the
  // table has one) has succeeded; the class handle is what it filled in.
  if (module_class.object == nullptr && module_class.tag == 0) {
    out_printf("class-open succeeded: class handle null (no class-open, or it left it empty)\n");
  } else {
    out_printf("class-open succeeded: class handle %p tag %" PRIu32 "\n", module_class.object,
               module_class.tag);
  }
  out_printf("interface %s: %p\n", o.words[2], iface);
  // Released through the same object it was queried on. The address was printed before this, as
  // the pointer must not be used afterwards.
  s = brk_InterfaceRelease(object, iface);
  if (s != VX_OK) return fail(s, "release");
  out_printf("released\n");
  return kExitOk;
}

// ---- inspect -------------------------------------------------------------------------------

void print_tags(const vx_hdr_tag *tag, int depth) {
  // Siblings are walked by the loop and children by the recursion, which ends at once on a null
  // list. A tag at depth 2 is printed with six dots before its name.
  for (; tag != nullptr; tag = tag->next) {
    std::string dots;
    for (int i = 0; i < depth; ++i) dots += "...";
    // An element with children shows them, not its text.
    const std::string value =
        tag->value != nullptr && tag->children == nullptr ? trimmed_utf8(tag->value) : "";
    out_printf("  %s%s%s%s\n", dots.c_str(), to_utf8(tag->name).c_str(), value.empty() ? "" : ": ",
               value.c_str());
    print_tags(tag->children, depth + 1);
  }
}

// The DATABLOCK elements among a component's tags: name and SIZE.
void print_blocks(const vx_hdr_tag *tags) {
  std::vector<std::pair<std::string, std::string>> blocks;
  // Looks at the given level only, not inside other elements. The size is the text of the SIZE tag
  // as the header has it; it is not compared with the bytes that are there.
  for (const vx_hdr_tag *t = tags; t != nullptr; t = t->next) {
    if (vx::plat::wstr_cmp(t->name, u"DATABLOCK") != 0) continue;
    const vx_wchar *name = vx::brk_tag_value(t->children, u"BROKERSTRING");
    const vx_wchar *size = vx::brk_tag_value(t->children, u"SIZE");
    blocks.emplace_back(or_dash(name), size != nullptr ? to_utf8(size) + " bytes" : "no SIZE");
  }
  out_printf("data blocks (%zu):\n", blocks.size());
  for (const auto &[name, size] : blocks) out_printf("  %-24s %s\n", name.c_str(), size.c_str());
}

void print_seen_addons(const char *title, const vx::BrkAddOn *first) {
  size_t count = 0;
  // The list is walked twice because the title, which comes first, holds the count.
  for (const vx::BrkAddOn *a = first; a != nullptr; a = a->next) ++count;
  out_printf("  %s (%zu):\n", title, count);
  for (const vx::BrkAddOn *a = first; a != nullptr; a = a->next) {
    out_printf("    %-24s %-10s language %-8s priority %s\n", to_utf8(a->broker_string).c_str(),
               to_utf8(a->comptype).c_str(), or_dash(a->language).c_str(),
               priority_text(a->priority).c_str());
  }
}

// One component where the catalogue holds it: an engine (addon null) or an
// add-on, with the object its module path is asked on.
struct Held {
  const vx::BrkEngine *engine;  // the engine, or the add-on's engine (null: shared)
  const vx::BrkAddOn *addon;
  // Borrowed from the session. For an engine and its add-ons it is the object on that engine, for
  // shared add-ons the one without engine.
  vx_brk_object *object;
};

void print_component(const Session &session, Watch &watch, const Held &h, vx_brk_class *cls) {
  // A null add-on means the component is the engine itself, so h.engine is set; for a shared
  // add-on h.engine is null. Each use of h.engine below has to be on a branch that rules out the
  // shared case.
  const vx::BrkAddOn *a = h.addon;
  const vx_hdr_tag *tags = a != nullptr ? a->tags : h.engine->file->tags;
  const std::string bs = to_utf8(a != nullptr ? a->broker_string : h.engine->broker_string);
  out_printf("%s\n", bs.c_str());
  std::string kind = "engine";
  if (a != nullptr) {
    kind = a->is_shared ? "shared add-on"
                        : std::string(a->file == nullptr ? "inline add-on" : "add-on") + " of " +
                              to_utf8(h.engine->broker_string);
  }
  out_printf("  kind       %s\n", kind.c_str());
  out_printf("  header     %s\n",
             a != nullptr
                 ? header_text(session, h.engine, a).c_str()
                 : shown_path(session.directory(), to_utf8(h.engine->file->file_name)).c_str());
  out_printf("  type       %s\n", to_utf8(a != nullptr ? a->comptype : h.engine->comptype).c_str());
  out_printf("  name       %s\n", to_utf8(a != nullptr ? a->name : h.engine->name).c_str());
  if (a != nullptr) {
    out_printf("  language   %s\n", or_dash(a->language).c_str());
    out_printf("  priority   %s\n", priority_text(a->priority).c_str());
  }
  out_printf("  module     %s\n",
             module_text(session, watch, h.object,
                         a != nullptr ? a->broker_string : h.engine->broker_string, a)
                 .c_str());
  out_printf("tags:\n");
  print_tags(tags, 0);
  print_blocks(tags);
  if (a == nullptr) {
    out_printf("add-ons the engine sees:\n");
    print_seen_addons("its own, searched first", h.engine->addons);
    print_seen_addons("shared", cls->shared);
  }
}

int do_inspect(const Options &o) {
  if (o.words.size() != 2) return usage("inspect takes DIR and BS");
  Session session;
  Watch watch;
  vx_status s = session.open(o.words[0]);
  if (s != VX_OK) return fail(s, o.words[0]);
  vx_brk_class *cls = session.cls();
  const std::u16string wide = to_wide(o.words[1]);
  if (wide.empty()) return fail(vx::kBrkInvalidBrokerString, o.words[1]);
  // An empty string means no restriction to one engine; the loop below tests for that.
  const std::u16string only = o.engine != nullptr ? to_wide(o.engine) : u"";
  // Every place the name is held: an engine, the add-ons of each engine
  // (an object on it scans them), the shared add-ons.
  std::vector<Held> held;
  for (const vx::BrkEngine *e = cls->engines; e != nullptr; e = e->next) {
    // An object is opened by name, so for a second engine of the same name it would land on the
    // first one and show the wrong add-ons.
    if (vx::brk_find_engine(cls, e->broker_string) != e) continue;  // not reachable
    if (!only.empty() && vx::brk_icmp(e->broker_string, only.c_str()) != 0) continue;
    vx_brk_object *object = nullptr;
    const std::string bs = to_utf8(e->broker_string);
    // Must come before e->addons is read, because opening an object on the engine is what scans
    // its add-ons.
    if ((s = session.object(bs.c_str(), nullptr, &object)) != VX_OK) return fail(s, bs);
    if (vx::brk_icmp(e->broker_string, wide.c_str()) == 0) held.push_back({e, nullptr, object});
    // One name can be held in several places, for example by add-ons of two engines. Each place
    // gets its own entry and is printed in turn, in catalogue order with the shared ones last.
    for (const vx::BrkAddOn *a = e->addons; a != nullptr; a = a->next) {
      if (vx::brk_icmp(a->broker_string, wide.c_str()) == 0) held.push_back({e, a, object});
    }
  }
  vx_brk_object *none = nullptr;
  if ((s = session.object(nullptr, nullptr, &none)) != VX_OK) return fail(s, "object");
  for (const vx::BrkAddOn *a = cls->shared; a != nullptr; a = a->next) {
    if (vx::brk_icmp(a->broker_string, wide.c_str()) == 0) held.push_back({nullptr, a, none});
  }
  if (held.empty()) return fail(vx::kBrkInvalidBrokerString, o.words[1]);
  for (size_t i = 0; i < held.size(); ++i) {
    if (i > 0) out_printf("\n");
    print_component(session, watch, held[i], cls);
  }
  return kExitOk;
}

// ---- check ---------------------------------------------------------------------------------

// What a check process answers on its pipe: "ok" or "FAILED <why>".
std::string check_one(const std::string &directory, const std::string &engine,
                      const std::string &bs) {
  // Opens the class afresh in the child and does not touch the session the parent had open at the
  // fork. All of it is closed again when this function returns, before the answer is sent.
  Session session;
  Watch watch;
  vx_status s = session.open(directory.c_str());
  if (s != VX_OK) return "FAILED " + status_text(s);
  vx_brk_object *object = nullptr;
  // An empty engine name stands for a shared add-on and must become null here, since an empty
  // string would be passed on as a name.
  s = session.object(engine.empty() ? nullptr : engine.c_str(), nullptr, &object);
  if (s != VX_OK) return "FAILED object: " + status_text(s);
  vx_handle module_class = g_vxNullHandle;
  void *table = nullptr;
  // ID 0 is the query for the module's table. It makes the library load the module and run its
  // class-open, which is what the check is about; the table's contents are not looked at.
  s = brk_InterfaceQuery(object, bs.c_str(), 0, &module_class, &table);
  if (s != VX_OK) {
    const std::string reason = load_reasons(session, watch);
    return "FAILED " + status_text(s) + (reason.empty() ? "" : ": " + reason);
  }
  // Giving the table back unloads the module: its class-close runs.
  s = brk_InterfaceRelease(object, table);
  if (s != VX_OK) return "FAILED release: " + status_text(s);
  return "ok";
}

// Runs check_one in a child process, so that a module that crashes or does
// not return cannot take vxtool with it; a child still running after the
// time limit is killed.
std::string check_in_child(const std::string &directory, const std::string &engine,
                           const std::string &bs, unsigned timeout) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::string("FAILED cannot make a pipe: ") + std::strerror(errno);
  // Output still buffered at the fork is copied into the child and would appear twice if anything
  // there flushed it.
  out_flush();
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return std::string("FAILED cannot start a process: ") + std::strerror(errno);
  }
  if (pid == 0) {
    close(pipe_fds[0]);
    // By the time the answer exists, the interface, the object and the class have been closed in
    // the child. A module that crashes or hangs during that closing therefore never gets as far as
    // "ok".
    const std::string answer = check_one(directory, engine, bs);
    size_t done = 0;
    // write may take fewer bytes than offered, so the rest is sent in further turns. On an error
    // the child gives up, and the parent judges by what arrived and by how the process ended.
    while (done < answer.size()) {
      const ssize_t n = write(pipe_fds[1], answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit leaves out the exit handlers and the flush of the buffers copied from the parent,
    // which a normal exit would run in the child.
    _exit(0);
  }
  // The parent must close its copy of the write end. As long as it is open, read would not report
  // the end of the data and each check would run into the time limit.
  close(pipe_fds[1]);
  std::string answer;
  bool timed_out = false;
  // The steady clock is not moved by changes of the system time. The limit is one fixed point for
  // the whole answer, so neither an interrupted wait nor a partial read extends it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{pipe_fds[0], POLLIN, 0};
    // Once the time is up, 0 is used without calling poll, because a negative timeout would make
    // poll wait without limit. The largest --timeout, 3600 s, is 3600000 ms and fits an int.
    const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timed_out = true;
      break;
    }
    char block[512];
    const ssize_t n = ready > 0 ? read(pipe_fds[0], block, sizeof block) : -1;
    // Ends the loop both at the end of the data (0), when the child has closed its end, and on an
    // error (-1), including a failed poll.
    if (n <= 0) break;
    answer.append(block, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  // The kill has to come before the wait, which would otherwise block on a child that does not
  // return. The wait is needed in any case, so that no zombie process is left behind.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the signal: a child killed for its time also ended by a signal, SIGKILL, and
  // would be reported as a crash.
  if (timed_out) {
    return "FAILED did not return within " + std::to_string(timeout) +
           " s (its check process was killed)";
  }
  if (WIFSIGNALED(status)) {
    return "FAILED crashed: its check process ended by signal " + std::to_string(WTERMSIG(status)) +
           " (" + strsignal(WTERMSIG(status)) + ")";
  }
  // A process can end normally and still have sent nothing, for example when module code calls
  // exit itself.
  if (answer.empty()) {
    return "FAILED crashed: its check process ended without an answer (exit status " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
  }
  return answer;
}

int do_check(const Options &o) {
  Session session;
  Watch watch;
  vx_status s = session.open(o.words[0]);
  if (s != VX_OK) return fail(s, o.words[0]);
  vx_brk_class *cls = session.cls();
  // One line of the report. An empty engine means that the object is opened without one, and an
  // empty skip means that the component is loaded.
  struct Target {
    std::string bs, engine, kind;
    std::string skip;  // why it is not loaded alone, or ""
  };
  std::vector<Target> targets;
  auto add_addons = [&](const vx::BrkAddOn *first, const std::string &engine) {
    for (const vx::BrkAddOn *a = first; a != nullptr; a = a->next) {
      const std::string kind = a->is_shared ? "shared add-on" : "add-on of " + engine;
      std::string skip;
      // Only an add-on with a header of its own is passed over for a missing DLL tag. An inline
      // one, whose file is null, is not, and gets its check like the rest.
      if (a->file != nullptr && vx::brk_tag_value(a->tags, u"DLL") == nullptr) {
        skip = "no module (no DLL)";
      } else if (a->is_shared && vx::brk_uses_engine_module(a)) {
        skip = "runs in the module of the querying object's engine: not loaded alone";
      }
      targets.push_back({to_utf8(a->broker_string), engine, kind, skip});
    }
  };
  for (const vx::BrkEngine *e = cls->engines; e != nullptr; e = e->next) {
    const std::string bs = to_utf8(e->broker_string);
    // The check opens its target by name and would load the module of the other engine, so this
    // one is listed as not reachable.
    if (vx::brk_find_engine(cls, e->broker_string) != e) {
      targets.push_back(
          {bs, "", "engine", "not reachable: an engine listed earlier has this name"});
      continue;
    }
    vx_brk_object *object = nullptr;
    // The object itself is not used here; opening it is what fills e->addons for the call below.
    if ((s = session.object(bs.c_str(), nullptr, &object)) != VX_OK) return fail(s, bs);
    targets.push_back({bs, bs, "engine", ""});
    add_addons(e->addons, bs);
  }
  add_addons(cls->shared, "");
  size_t failed = 0, checked = 0;
  for (const Target &t : targets) {
    if (!t.skip.empty()) {
      out_printf("-       %s (%s): %s\n", t.bs.c_str(), t.kind.c_str(), t.skip.c_str());
      continue;
    }
    ++checked;
    // The checks run one after another, so the time limits add up: five modules that hang take 50
    // seconds at the default of 10.
    const std::string answer = check_in_child(session.directory(), t.engine, t.bs, o.timeout);
    const bool ok = answer == "ok";
    if (!ok) ++failed;
    // The answer's first word is cut off, as the line already begins with it: "FAILED release: x"
    // prints "release: x". If there is no blank, find gives npos, adding 1 wraps to 0 and the
    // whole answer is shown.
    out_printf("%-7s %s (%s)%s%s\n", ok ? "ok" : "FAILED", t.bs.c_str(), t.kind.c_str(),
               ok ? "" : ": ", ok ? "" : answer.substr(answer.find(' ') + 1).c_str());
  }
  // Passed-over components are in neither number. If nothing could be checked, the line reads "0
  // of 0" and the exit code is that of success.
  out_printf("%zu of %zu modules loaded, opened and closed\n", checked - failed, checked);
  return failed == 0 ? kExitOk : kExitFailure;
}

}  // namespace

int cmd_broker(int argc, char **argv) {
  if (argc < 2) return usage("no subcommand given");
  const std::string sub = argv[1];
  if (sub == "--help" || sub == "-h") {
    out_puts(kUsage);
    return kExitOk;
  }
  Options o;
  const bool known = sub == "list" || sub == "resolve" || sub == "tag" || sub == "data" ||
                     sub == "query" || sub == "inspect" || sub == "check";
  // An empty subcommand is allowed to get here: sub[0] is then the terminating zero, and the
  // message is the one for an unknown subcommand.
  if (!known && sub[0] == '-') return usage("unknown option '" + sub + "'");
  if (!known) return usage("unknown subcommand '" + sub + "'");
  if (const std::string wrong = parse(argc, argv, sub, &o); !wrong.empty()) return usage(wrong);
  // From here on words[0] exists, and the commands read it without a test of their own.
  if (o.words.empty()) return usage("no class directory given");
  // The broker reads a directory that is not there as an empty catalogue; to
  // a user that is a mistyped name.
  struct stat st {};
  if (stat(o.words[0], &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "vxtool broker: %s: %s\n", o.words[0],
                 errno == ENOENT || errno == 0 ? "no such directory" : std::strerror(errno));
    return kExitFailure;
  }
  // The commands that take just DIR have their word count tested here, the others test it
  // themselves before they read further words.
  if (sub == "list") return o.words.size() == 1 ? do_list(o) : usage("list takes DIR");
  if (sub == "resolve") return do_resolve(o);
  if (sub == "tag") return do_tag(o);
  if (sub == "data") return do_data(o);
  if (sub == "inspect") return do_inspect(o);
  if (sub == "check") return o.words.size() == 1 ? do_check(o) : usage("check takes DIR");
  // The test of known above leaves only "query" for this line. A new subcommand needs an entry in
  // that test and its own branch before this, or it would run as a query.
  return do_query(o);
}

}  // namespace vxtool
