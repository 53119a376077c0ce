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

#include <algorithm>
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
#include "tools/vxtool/load_reason.h"
#include "tools/vxtool/status_text.h"
#include "tools/vxtool/tool_output.h"
#include "tools/vxtool/tool_text.h"

namespace vxtool {
namespace {

// Runs one action on dictionaries named on the command line and turns its outcome into the exit
// status. cmd_dict gathers the words into an Options, refuses those that do not fit the action,
// opens the converters and only then calls one cmd_ function. That function keeps each dictionary
// in a DictFile for as long as it uses the handle. list goes through walk, and list and lookup
// both print with print_entry; info reads the sub-dictionaries from the library's record instead.
// compile and check read their text through read_checked, while compile and dump build their whole
// output in memory before write_file puts it in place.
const char kUsage[] =
    "usage: vxtool dict info DICT [--output text|tsv|json]\n"
    "       vxtool dict list DICT [--limit N] [--keys-only] [--output text|tsv|json]\n"
    "       vxtool dict lookup DICT... KEY [--output text|tsv|json]\n"
    "       vxtool dict lookup DICT... --keys FILE [--ignore-missing] [--output ...]\n"
    "       vxtool dict check TEXT [--lenient]\n"
    "       vxtool dict compile TEXT -o IMAGE [--scramble] [--swap] [--lenient]\n"
    "       vxtool dict dump DICT [-o TEXT] [--lf]\n"
    "every action also takes [--format utf8|utf16le|utf16be] [--class DIR]\n"
    "\n"
    "info     shows the name, description and character set (those it has), whether\n"
    "         the image was scrambled, the key and entry counts, and each\n"
    "         sub-dictionary: its attributes and its key and entry counts.\n"
    "list     shows every key (the first N with --limit; only the keys with\n"
    "         --keys-only) and its entries: content, representation, POS, Language,\n"
    "         Engine, Model and the data, as text where it is text, else in hex.\n"
    "lookup   asks the images in the order given; the first that holds a key\n"
    "         answers. Shows which image answered and its entries. --keys FILE\n"
    "         looks up every line of FILE (- for standard input) in one process.\n"
    "         The exit status is 1 when a key is not found, unless --ignore-missing.\n"
    "check    reads TEXT and reports, with file and line, what the reader would\n"
    "         take other than it looks: bytes that are not UTF-8 without a\n"
    "         CharacterSet, a quote not closed on its line, a key alone on its\n"
    "         line, more fields than the data has, a line that starts with '#'.\n"
    "         Exit 1 when there is one (--lenient: warnings only).\n"
    "compile  checks TEXT as check does, and writes its archive image to IMAGE,\n"
    "         scrambled and/or in the other byte order if asked.\n"
    "dump     writes DICT as a text stream to TEXT (default: standard output), in\n"
    "         the --format given (default utf8), with LF line ends for --lf (else\n"
    "         CR LF), and warns about sub-dictionaries that the text would give\n"
    "         attributes they do not have.\n"
    "--output tsv prints one line per entry: key, content, representation, POS,\n"
    "language, engine, data and the image; json one object per line.\n"
    "A DICT is an image written by edct_DctArchive or a text stream; - is standard\n"
    "input (and -o - standard output). A text is read in the --format given, else\n"
    "in UTF-16 when it starts with a byte-order mark, else as UTF-8 or in the\n"
    "character set its CharacterSet names, converted by the component of that\n"
    "name in the class directory DIR (by default the one vxtool ships with).\n"
    "The text format: docs/dictionary-text.md. Errors show the file (for a text\n"
    "with the line of the cause and what is wrong), the status word and its\n"
    "text; the exit status is then 1 (2 for bad usage).\n";

// Hands back the status from usage_error, so that a wrong argument can be refused in one return
// statement.
int usage(const std::string &message) { return usage_error("dict", message); }

int fail(vx_status status, const std::string &what) {
  out_flush();  // what was listed before the failure comes first
  return dict_fail(status, what);
}

// Gives null for a value it has no name for; named then shows the number instead.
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

// Keeps a value visible when the tool has no name for it: a null name with the value 77 gives
// "77".
std::string named(const char *name, uint32_t value) {
  return name != nullptr ? name : std::to_string(value);
}

// The buffer holds a space, two digits and the terminating 0, which is the longest piece written.
// The first byte gets no space, so the bytes 0x0a 0xff give "0a ff".
std::string hex(const unsigned char *bytes, size_t n) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%s%02x", i == 0 ? "" : " ", bytes[i]);
    out += two;
  }
  return out;
}

// Refuses control characters, tab and line ends among them, but lets bytes from 0x80 up pass, so
// UTF-8 text counts as printable. With no bytes the answer is true, so a caller that minds empty
// data must test for it.
bool printable(const unsigned char *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] < 0x20 || bytes[i] == 0x7F) return false;
  }
  return true;
}

// Adds the quotes and nothing else: a quote inside the text is not escaped. The json form uses
// json_string instead.
std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// The cast to unsigned char matters: where plain char is signed, a byte such as 0xC3 would be
// negative and fail the test for values below 0x20.
bool printable_text(const std::string &t) {
  return printable(reinterpret_cast<const unsigned char *>(t.data()), t.size());
}

// The texts of an entry's data as a program reads them: an SZZ list as its
// texts, any other string as one text; false for other data.
bool data_texts(const vx_edct_entry &e, std::vector<std::string> *texts) {
  const auto *bytes = static_cast<const unsigned char *>(e.data);
  const size_t n = e.size;
  // Cleared first, so that a false answer leaves the caller with an empty list.
  texts->clear();
  if (e.representation == EDCT_REPR_SZ_STRING || e.representation == EDCT_REPR_SZZ_STRING) {
    size_t at = 0;
    // A text ends at its 0 or at the end of the data, whichever comes first, and an empty text
    // ends the list. For the seven bytes "ab", 0, "cd", 0, 0 the first pass takes bytes 0 to 1 and
    // moves to 3, the second takes 3 to 4 and moves to 6, and the 0 there stops the loop.
    while (at < n && bytes[at] != 0) {
      size_t end = at;
      while (end < n && bytes[end] != 0) ++end;
      texts->emplace_back(reinterpret_cast<const char *>(bytes + at), end - at);
      at = end + 1;
      // An SZ string is one text; bytes after its 0 are not looked at.
      if (e.representation == EDCT_REPR_SZ_STRING) break;
    }
    // Guarantees at least one text on a true answer, even for data that is empty or starts with 0.
    // print_entry relies on this when it takes texts[0].
    if (texts->empty()) texts->emplace_back();
    return true;
  }
  // An odd size cannot be whole UTF-16 units, so such data is not treated as a string and the
  // callers fall back to bytes.
  if (e.representation == EDCT_REPR_WSZ_STRING && n % 2 == 0) {
    // The bytes are copied into a u16string because a byte pointer need not be aligned for
    // char16_t.
    std::u16string wide(n / 2, u'\0');
    std::memcpy(wide.data(), bytes, n);
    // Cuts the text at its first 0. The string's own terminator bounds the search, so data without
    // a closing 0 is taken whole.
    wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
    texts->push_back(to_utf8(wide.c_str()));
    return true;
  }
  return false;
}

// The data of an entry: texts of the string representations as text (each
// text of an SZZ list quoted), anything else as text when it is printable,
// else in hex.
std::string data_text(const vx_edct_entry &e) {
  const auto *bytes = static_cast<const unsigned char *>(e.data);
  const size_t n = e.size;
  std::vector<std::string> texts;
  if (data_texts(e, &texts)) {
    std::string out;
    for (const std::string &t : texts) {
      // One unprintable text turns the whole data into hex, with its 0 bytes, not just that text.
      // WSZ data skips the test: its text has already been converted to UTF-8 and is shown as it
      // came out.
      if (e.representation != EDCT_REPR_WSZ_STRING && !printable_text(t))
        return "hex " + hex(bytes, n);
      if (!out.empty()) out += ' ';
      out += quoted(t);
    }
    return out;
  }
  // The size is tested because printable says true for no bytes; empty data of another
  // representation thus prints as "hex " with nothing after it, not as an empty quoted text.
  if (n > 0 && printable(bytes, n)) {
    return quoted(std::string(reinterpret_cast<const char *>(bytes), n));
  }
  return "hex " + hex(bytes, n);
}

// The attributes an entry shares with its sub-dictionary.
std::string attributes(const vx_edct_entry &e) {
  // Content, representation and POS are shown for each entry; language, engine and model only when
  // their pointer is not null.
  std::string out = "content " + named(content_name(e.content), e.content) + ", representation " +
                    named(representation_name(e.representation), e.representation) + ", POS " +
                    std::to_string(e.pos);
  if (e.language != nullptr) out += ", language " + quoted(e.language);
  if (e.engine != nullptr) out += ", engine " + quoted(e.engine);
  // 128 bytes are too many for a line: the first 16, and how many bytes are
  // not 0.
  if (e.model != nullptr) {
    size_t set = 0;
    // The comparison counts as 0 or 1, so the sum is the number of bytes that are not 0.
    for (size_t i = 0; i < EDCT_MODEL_SIZE; ++i) set += e.model[i] != 0;
    out += ", model " + hex(e.model, 16) + " ... (" + std::to_string(set) + " of " +
           std::to_string(EDCT_MODEL_SIZE) + " bytes not 0)";
  }
  return out;
}

// What the size of an entry's data counts, for the representations whose
// bytes hold more than the text.
const char *size_note(uint32_t representation) {
  switch (representation) {
    case EDCT_REPR_SZ_STRING:
      return " with its terminating 0";
    case EDCT_REPR_SZZ_STRING:
      return ": each text with its 0, and a final 0";
    case EDCT_REPR_WSZ_STRING:
      return ": UTF-16 with its terminating 0";
    default:
      return "";
  }
}

// Like hex but without spaces, so that the bytes 0x0a 0xff make the single word "0aff" in a tsv or
// json field.
std::string hex_digits(const unsigned char *bytes, size_t n) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// One entry, in the --output form: text for people; tsv: the key, content,
// representation, POS, language, engine, the data (an SZZ list as "//a//b",
// data that is no string in hex) and the image that answered; json: one
// object.
void print_entry(OutputForm form, const std::string &key, const vx_edct_entry &e, uint32_t index,
                 const std::string &image) {
  // The text form does not print the key or the image, so the caller prints them as a heading
  // first. The index counts from 0 and is shown from 1.
  if (form == OutputForm::kText) {
    out_printf("    %u. %s\n       data (%u bytes%s): %s\n", index + 1, attributes(e).c_str(),
               static_cast<unsigned>(e.size), size_note(e.representation), data_text(e).c_str());
    return;
  }
  std::vector<std::string> texts;
  const bool is_text = data_texts(e, &texts);
  const std::string content = named(content_name(e.content), e.content);
  const std::string representation = named(representation_name(e.representation), e.representation);
  // Null becomes an empty text, which is what tsv shows. The json form looks at the pointer again,
  // to write null where there is no language and "" where it is empty.
  const std::string language = e.language != nullptr ? e.language : "";
  const std::string engine = e.engine != nullptr ? e.engine : "";
  const std::string hex = hex_digits(static_cast<const unsigned char *>(e.data), e.size);
  if (form == OutputForm::kTsv) {
    std::string data;
    if (!is_text) {
      data = hex;
    } else if (e.representation == EDCT_REPR_SZZ_STRING) {
      for (const std::string &t : texts) data += "//" + t;
    } else {
      data = texts[0];
    }
    out_printf("%s\t%s\t%s\t%u\t%s\t%s\t%s\t%s\n", tsv_field(key).c_str(), content.c_str(),
               representation.c_str(), static_cast<unsigned>(e.pos), tsv_field(language).c_str(),
               tsv_field(engine).c_str(), tsv_field(data).c_str(), tsv_field(image).c_str());
    return;
  }
  // Holds the whole json member, name included, because the name depends on the data: "hex":"0aff"
  // for bytes, "data":["a","b"] for an SZZ list and "data":"a" for any other string.
  std::string data;
  if (!is_text) {
    data = "\"hex\":" + json_string(hex);
  } else if (e.representation == EDCT_REPR_SZZ_STRING) {
    for (const std::string &t : texts) {
      if (!data.empty()) data += ',';
      data += json_string(t);
    }
    data = "\"data\":[" + data + "]";
  } else {
    data = "\"data\":" + json_string(texts[0]);
  }
  // The strings made by json_string are temporaries that live until the end of this statement, so
  // their c_str() pointers hold during the call. Moving such a pointer into a variable before the
  // call would leave it dangling.
  out_printf(
      "{\"key\":%s,\"content\":%s,\"representation\":%s,\"pos\":%u,\"language\":%s,"
      "\"engine\":%s,%s,\"size\":%u,\"image\":%s}\n",
      json_string(key).c_str(), json_string(content).c_str(), json_string(representation).c_str(),
      static_cast<unsigned>(e.pos), e.language != nullptr ? json_string(language).c_str() : "null",
      e.engine != nullptr ? json_string(engine).c_str() : "null", data.c_str(),
      static_cast<unsigned>(e.size), json_string(image).c_str());
}
// Walks the dictionary with an iterator, calling visit(key, entries, count,
// new_subdct) at each item until it returns false. 0 or the failing status.
template <typename Visit>
vx_status walk(vx_handle dct, Visit visit) {
  // Opened here and closed below on each way out of the loop; when the open fails there is nothing
  // to close.
  vx_handle it;
  vx_status status = edct_DctItOpen(g_vxNullHandle, dct, &it);
  if (VX_FAILED(status)) return status;
  for (;;) {
    uint32_t ended = 0;
    // Asked before the current item is read, so a dictionary without items ends the loop with no
    // visit at all. A failure of the question itself leaves by the same break, with status holding
    // the cause.
    if (VX_FAILED(status = edct_DctItHasEnded(it, &ended)) || ended != 0) break;
    const vx_wchar *key = nullptr;
    const vx_edct_entry *entries = nullptr;
    uint32_t count = 0, fresh = 0;
    if (VX_FAILED(status = edct_DctItCurrent(it, &key, &entries, &count, &fresh))) break;
    // A visitor that stops early leaves status at success, so reaching a limit is not reported as
    // a failure.
    if (!visit(key, entries, count, fresh != 0)) break;
    if (VX_FAILED(status = edct_DctItIncrement(it))) break;
  }
  // The iterator is closed even after a failure, but the earlier failing status is the one
  // returned; the result of the close counts only when the walk itself went well.
  vx_status closed = edct_DctItClose(it);
  return VX_FAILED(status) ? status : closed;
}

// What the actions take besides their words.
struct Options {
  std::string class_dir;
  // Wider than the uint32_t formats and signed, so that -1 cannot be mistaken for one of them.
  int64_t format = -1;  // -1: from the file
  // Opened once in cmd_dict before an action runs, then passed to each DictFile that is opened.
  Converters converters;
  std::string out_path;  // -o; "-" is standard output
  bool scramble = false, swap = false;
  bool lenient = false;
  bool ignore_missing = false;
  bool keys_only = false;
  bool line_feeds = false;
  std::string keys_path;  // --keys; "-" is standard input
  // The largest value doubles as "no limit given": cmd_dict compares with it to tell whether
  // --limit was used.
  unsigned long limit = static_cast<unsigned long>(-1);
  // Being the default, kText also means "not given" in the check of options against actions.
  OutputForm output = OutputForm::kText;
};

// ---- info --------------------------------------------------------------------------

struct SubInfo {
  // Only the attributes are filled; data is null and size 0. The language, model and engine
  // pointers are borrowed from the dictionary's record, so the dictionary must stay open while
  // this is used.
  vx_edct_entry shared;
  uint32_t keys, entries;
};

// The sub-dictionaries are state the API does not hand out: they are read
// from the record (the views of a read-only one, the sub-dictionaries of a
// text read into a read-write one), so that one without keys (all its keys
// removed before archiving) is shown too, which a walk would skip.
std::vector<SubInfo> sub_dictionaries(vx_handle dct) {
  // Looks behind the handle at the library's own structure, so a change to that structure, its
  // kinds or its two linked lists has to be followed here.
  const auto *record = static_cast<const vx::EdctDct *>(dct.object);
  std::vector<SubInfo> subs;
  // The kind decides which list is walked. Both branches fill the entry by position, so the order
  // content, representation, pos, language, model, engine, data, size must match the fields of
  // vx_edct_entry.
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
  return subs;
}

// Collects all it shows before printing the first line, so a failure of edct_DctGetInfo leaves no
// half description on the output.
int cmd_info(Options &options, const std::string &path) {
  DictFile d(path);
  if (!d.open(options.converters, options.format)) return kExitFailure;
  vx_edct_info info{};
  vx_status status = edct_DctGetInfo(d.handle(), &info);
  if (VX_FAILED(status)) return fail(status, d.shown());
  // The texts are copied into strings here because edct_DctFreeInfo below gives up what info
  // holds; the output further down must use the copies.
  const std::string name = to_utf8(info.name), description = to_utf8(info.description),
                    character_set = to_utf8(info.character_set);
  const bool scrambled = info.scrambled != 0;
  const unsigned keys = info.key_count, entries = info.entry_count;
  edct_DctFreeInfo(d.handle(), &info);
  // The entries point into the record behind d, which stays open until the function returns.
  const std::vector<SubInfo> subs = sub_dictionaries(d.handle());

  if (options.output == OutputForm::kText) {
    // Fields the dictionary does not have are left out.
    if (!name.empty()) out_printf("name:          %s\n", name.c_str());
    if (!description.empty()) out_printf("description:   %s\n", description.c_str());
    if (!character_set.empty()) out_printf("character set: %s\n", character_set.c_str());
    out_printf("scrambled:     %s\n", scrambled ? "yes" : "no");
    out_printf("keys:          %u\n", keys);
    out_printf("entries:       %u\n", entries);
    out_printf("sub-dictionaries: %zu\n", subs.size());
    for (size_t i = 0; i < subs.size(); ++i) {
      out_printf("  %zu. %s\n     keys %u, entries %u\n", i + 1, attributes(subs[i].shared).c_str(),
                 static_cast<unsigned>(subs[i].keys), static_cast<unsigned>(subs[i].entries));
    }
    return kExitOk;
  }
  // tsv: one line per sub-dictionary, after a line for the dictionary.
  if (options.output == OutputForm::kTsv) {
    // The first word of each line tells the two kinds of line apart, since they have different
    // columns.
    out_printf("dictionary\t%s\t%s\t%s\t%s\t%u\t%u\t%s\n", tsv_field(name).c_str(),
               tsv_field(description).c_str(), tsv_field(character_set).c_str(),
               scrambled ? "scrambled" : "plain", keys, entries, tsv_field(d.shown()).c_str());
    for (const SubInfo &sub : subs) {
      const vx_edct_entry &e = sub.shared;
      out_printf("sub-dictionary\t%s\t%s\t%u\t%s\t%s\t%u\t%u\n",
                 named(content_name(e.content), e.content).c_str(),
                 named(representation_name(e.representation), e.representation).c_str(),
                 static_cast<unsigned>(e.pos),
                 tsv_field(e.language != nullptr ? e.language : "").c_str(),
                 tsv_field(e.engine != nullptr ? e.engine : "").c_str(),
                 static_cast<unsigned>(sub.keys), static_cast<unsigned>(sub.entries));
    }
    return kExitOk;
  }
  std::string list;
  for (const SubInfo &sub : subs) {
    const vx_edct_entry &e = sub.shared;
    // The comma goes before each object but the first, so the list needs no trimming. The model is
    // given only as true or false, not its bytes.
    list += std::string(list.empty() ? "" : ",") +
            "{\"content\":" + json_string(named(content_name(e.content), e.content)) +
            ",\"representation\":" +
            json_string(named(representation_name(e.representation), e.representation)) +
            ",\"pos\":" + std::to_string(e.pos) +
            ",\"language\":" + (e.language != nullptr ? json_string(e.language) : "null") +
            ",\"engine\":" + (e.engine != nullptr ? json_string(e.engine) : "null") +
            ",\"model\":" + (e.model != nullptr ? "true" : "false") +
            ",\"keys\":" + std::to_string(sub.keys) +
            ",\"entries\":" + std::to_string(sub.entries) + "}";
  }
  // A field that is empty is written as null in json, where the text form leaves its line out.
  auto optional = [](const std::string &text) {
    return text.empty() ? std::string("null") : json_string(text);
  };
  out_printf(
      "{\"image\":%s,\"name\":%s,\"description\":%s,\"character_set\":%s,\"scrambled\":%s,"
      "\"keys\":%u,\"entries\":%u,\"sub_dictionaries\":[%s]}\n",
      json_string(d.shown()).c_str(), optional(name).c_str(), optional(description).c_str(),
      optional(character_set).c_str(), scrambled ? "true" : "false", keys, entries, list.c_str());
  return kExitOk;
}

// ---- list and lookup ----------------------------------------------------------------

int cmd_list(Options &options, const std::string &path) {
  DictFile d(path);
  if (!d.open(options.converters, options.format)) return kExitFailure;
  unsigned long shown = 0;
  // The visitor prints as it goes, so a long dictionary is never held in memory as a list; its
  // captures are used only during this call.
  vx_status status = walk(
      d.handle(), [&](const vx_wchar *key, const vx_edct_entry *entries, uint32_t count, bool) {
        // Tested before the count goes up: with a limit of 2 the third visit stops the walk, and
        // with 0 the first one does, printing nothing.
        if (shown == options.limit) return false;
        ++shown;
        const std::string text = to_utf8(key);
        // Handled before the output form is looked at: a key comes out bare, without quotes, on a
        // line of its own.
        if (options.keys_only) {
          out_printf("%s\n", text.c_str());
          return true;
        }
        // In the text form the key is a heading over its numbered entries; tsv and json repeat it
        // in each entry's line and need no heading.
        if (options.output == OutputForm::kText) out_printf("%s\n", quoted(text).c_str());
        for (uint32_t i = 0; i < count; ++i) {
          print_entry(options.output, text, entries[i], i, d.shown());
        }
        return true;
      });
  // Keys listed before the failure stay listed; fail flushes them ahead of the message.
  if (VX_FAILED(status)) return fail(status, d.shown());
  return kExitOk;
}

// The keys of --keys: one a line, without its line end (LF or CRLF).
bool read_keys(const std::string &path, std::vector<std::string> *keys) {
  // Opened in binary, so the bytes arrive unchanged and the CR of a CRLF is taken off by the loop
  // below.
  FILE *in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "vxtool dict: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::string line;
  int c = 0;
  while ((c = std::fgetc(in)) != EOF) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line is kept as an empty key, so the count of keys follows the lines of the file.
    keys->push_back(line);
    line.clear();
  }
  // Takes a last line that has no line end. A file that ends with LF adds nothing here: "a LF b"
  // and "a LF b LF" both give the two keys a and b.
  if (!line.empty()) keys->push_back(line);
  // fgetc returns EOF for a read error as well as for the end, so the stream is asked which it
  // was, and before fclose, after which it may not be used.
  const bool read_error = std::ferror(in) != 0;
  // Standard input was not opened here and is left open.
  if (in != stdin) std::fclose(in);
  if (read_error) {
    std::fprintf(stderr, "vxtool dict: %s: cannot read\n", path.c_str());
    return false;
  }
  return true;
}

int cmd_lookup(Options &options, const std::vector<std::string> &paths,
               const std::vector<std::string> &keys) {
  // Declared before the manager is opened and destroyed only on return, after the manager is
  // closed, so the registered handles stay valid throughout. The pointers keep each DictFile at a
  // fixed address while the vector grows.
  std::vector<std::unique_ptr<DictFile>> images;
  for (const std::string &path : paths) {
    images.push_back(std::make_unique<DictFile>(path));
    // Returning at once is fine here because the manager is not open yet; from there on failures
    // set result and fall through to its close.
    if (!images.back()->open(options.converters, options.format)) return kExitFailure;
  }
  vx_handle mgr;
  vx_status status = edct_DctMgrOpen(g_vxNullHandle, &mgr);
  if (VX_FAILED(status)) return fail(status, "manager");
  int result = kExitOk;
  // The images are registered in command-line order, which is the order in which they are to be
  // asked. A failure sets result, which also keeps the key loop below from starting.
  for (const auto &image : images) {
    status = edct_DctMgrRegisterDct(mgr, image->handle(), 0);
    if (VX_FAILED(status)) {
      result = fail(status, image->shown());
      break;
    }
  }
  size_t missing = 0;
  for (size_t k = 0; result == kExitOk && k < keys.size(); ++k) {
    const std::string &key_text = keys[k];
    const std::u16string key = to_wide(key_text.c_str());
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    vx_handle who{};
    // An empty wide key from a text that is not empty marks a failed conversion. A key that was
    // empty to begin with still goes to the manager.
    status = key.empty() && !key_text.empty()
                 ? VX_EDCT_NOT_FOUND  // not UTF-8: no key of a dictionary
                 : edct_DctMgrGetEntryData(mgr, key.c_str(), nullptr, &entries, &count, &who);
    // A key that is not found does not end the run: it is counted and the next one is tried. tsv
    // prints nothing for it, so its lines are entries only.
    if (status == VX_EDCT_NOT_FOUND) {
      ++missing;
      if (options.output == OutputForm::kText) {
        out_printf("%s: not found in %zu image(s)\n", quoted(key_text).c_str(), images.size());
      } else if (options.output == OutputForm::kJson) {
        out_printf("{\"key\":%s,\"found\":false}\n", json_string(key_text).c_str());
      }
      continue;
    }
    if (VX_FAILED(status)) {
      result = fail(status, quoted(key_text));
      break;
    }
    std::string answered;
    // The manager tells which dictionary answered only by its handle, so the handle is compared
    // with those of the images to find the name to show.
    for (const auto &image : images) {
      if (safeh_HandlesEqual(image->handle(), who)) answered = image->shown();
    }
    if (options.output == OutputForm::kText) {
      out_printf("%s: found in %s\n", quoted(key_text).c_str(), answered.c_str());
    }
    for (uint32_t i = 0; i < count; ++i)
      print_entry(options.output, key_text, entries[i], i, answered);
    // The entries are given back to the dictionary that answered, not to the manager, and only
    // after they have been printed.
    edct_DctFreeEntryData(who, entries, count);
  }
  // Closing the manager unregisters every image, so they can be closed.
  edct_DctMgrClose(mgr);
  // Applies only when nothing else failed, so a real failure keeps its own status. With
  // --ignore-missing neither the message nor the failing status appears.
  if (result == kExitOk && missing > 0 && !options.ignore_missing) {
    // A single key in text or json has already been reported as not found. tsv has said nothing so
    // far, and with several keys a total helps, such as 2 of 5.
    if (options.output == OutputForm::kTsv || keys.size() > 1) {
      out_flush();
      std::fprintf(stderr, "vxtool dict: %zu of %zu key(s) not found\n", missing, keys.size());
    }
    result = kExitFailure;
  }
  return result;
}

// ---- compile, check and dump ------------------------------------------------------------

// Writes bytes to path through the library's file seam, as the header writer
// does: to a new file beside it that takes its place only once it is whole,
// so that a failed write (a full disk, a file-size limit) leaves the old file
// as it was. "-" is standard output.
int write_file(const std::string &path, const std::string &bytes) {
  if (path == "-") return out_write(bytes.data(), bytes.size()) ? kExitOk : kExitFailure;
  vx::plat::FileReplace replace;
  int error = vx::plat::file_replace_begin(path.c_str(), &replace);
  // Each step runs only when those before it returned 0, so error keeps the first failure and the
  // commit is never reached after a write that failed.
  if (error == 0) error = vx::plat::file_replace_write(&replace, bytes.data(), bytes.size());
  if (error == 0) error = vx::plat::file_replace_commit(&replace);
  if (error == 0) return kExitOk;
  // Reached after any failed step. The error was saved before this call, so the report names the
  // original cause.
  vx::plat::file_replace_abort(&replace);
  report_write_error("dict", path.c_str(), error);
  return kExitFailure;
}

// Reads a text with what the reader would take without a word reported,
// each with its line; they refuse the text unless --lenient (then they are
// warnings). False after reporting.
bool read_checked(Options &options, DictFile &d, bool compile = false) {
  std::vector<TextNote> findings;
  if (!d.open(options.converters, options.format, &findings, compile)) return false;
  // An image has no text lines to report on, so it passes here; cmd_check refuses it afterwards.
  if (!d.is_text()) return true;
  uint32_t comment_line = 0;
  size_t told = 0;
  for (const TextNote &n : findings) {
    // A line that looks like a comment has more fields too; one message says it.
    if (n.what == vx::dctstrm::StrmNote::kCommentLike) comment_line = n.line;
    if (n.what == vx::dctstrm::StrmNote::kExtraFields && n.line == comment_line) continue;
    // Flushes standard output before writing to stderr, so that the two keep their order when they
    // go to the same place.
    out_flush();
    std::fprintf(stderr, "vxtool dict: %s%s:%u: %s\n", options.lenient ? "warning: " : "",
                 d.shown().c_str(), static_cast<unsigned>(n.line),
                 note_text(n, options.converters).c_str());
    ++told;
  }
  // Counts the messages printed, not the findings, so the skipped duplicates are not in the number
  // shown. The messages are all out before the text is refused, so one run shows every place.
  if (told > 0 && !options.lenient) {
    std::fprintf(stderr,
                 "vxtool dict: %s: %zu place(s) that the reader would read other than they look; "
                 "--lenient takes them as read\n",
                 d.shown().c_str(), told);
    return false;
  }
  return true;
}

int cmd_compile(Options &options, const std::string &text) {
  DictFile d(text);
  // The last argument is handed on to DictFile::open, which is told in this way that the text is
  // to be compiled; check leaves it false.
  if (!read_checked(options, d, true)) return kExitFailure;
  uint32_t size = 0;
  // With no buffer the call only gives the size. The second call must get the same swap and
  // scramble, so that the size belongs to the image that is written.
  vx_status status = edct_DctArchive(d.handle(), nullptr, &size, options.swap, options.scramble);
  if (VX_FAILED(status)) return fail(status, options.out_path);
  std::string image(size, '\0');
  status = edct_DctArchive(d.handle(), image.data(), &size, options.swap, options.scramble);
  if (VX_FAILED(status)) return fail(status, options.out_path);
  // Trims the buffer to the size the second call reports, so that no unused bytes at the end get
  // into the file.
  image.resize(size);
  return write_file(options.out_path, image);
}

int cmd_check(Options &options, const std::string &text) {
  DictFile d(text);
  if (!read_checked(options, d)) return kExitFailure;
  // read_checked lets an image through without notes, so the check for a text has to be made here.
  if (!d.is_text()) {
    dict_fail(VX_EDCT_UNKNOWN_FORMAT, d.shown() + ": an image, not a dictionary text");
    return kExitFailure;
  }
  vx_edct_info info{};
  vx_status status = edct_DctGetInfo(d.handle(), &info);
  if (VX_FAILED(status)) return fail(status, d.shown());
  out_printf("%s: ok, %u keys, %u entries\n", d.shown().c_str(),
             static_cast<unsigned>(info.key_count), static_cast<unsigned>(info.entry_count));
  // The counts are printed before this point because info is given up here.
  edct_DctFreeInfo(d.handle(), &info);
  return kExitOk;
}

// The text form writes Language, Model and Engine only where a sub-dictionary
// has them, and no POS: the reader carries a field forward from the sub-header
// before and reads POS as 0xFFFFFFFF. Says which sub-dictionaries read back
// with attributes other than their own.
void warn_about_attributes(vx_handle dct, const std::string &path) {
  // Says for each field whether an earlier sub-dictionary had it, as only then is there something
  // to carry forward. If the first has a Language and the second has none, the second is warned
  // about; if none so far had one, nobody is.
  bool seen[3] = {false, false, false};
  const char *names[3] = {"Language", "Model", "Engine"};
  size_t index = 0;
  walk(dct, [&](const vx_wchar *, const vx_edct_entry *entries, uint32_t count, bool fresh) {
    // Only the first item of each sub-dictionary is looked at: its entries share their attributes,
    // so entries[0] speaks for all. As walk passes over sub-dictionaries without keys, index does
    // not count them.
    if (!fresh || count == 0) return true;
    ++index;
    const vx_edct_entry &e = entries[0];
    // In the same order as names and seen; the three arrays are read with one index.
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
    // EDCT_ANY is what the reader would give anyway, so only another POS is worth a warning.
    if (e.pos != EDCT_ANY) {
      std::fprintf(stderr,
                   "vxtool dict: warning: %s: sub-dictionary %zu has POS %u; read back, its POS "
                   "is 0xFFFFFFFF\n",
                   path.c_str(), index, static_cast<unsigned>(e.pos));
    }
    return true;
  });
}

// The callback through which edct_DctWriteStream hands over its output. out is the last argument
// of that call, so it must be a std::string there. The count makes append take 0 bytes too, which
// UTF-16 text is full of.
int32_t append_block(void *out, const void *block, uint32_t count) {
  static_cast<std::string *>(out)->append(static_cast<const char *>(block), count);
  return 0;
}

// The writer ends its lines with CR LF; --lf leaves out the CR of each
// (a text holds no other CR: the writer refuses them).
std::string with_line_feeds(const std::string &text, uint32_t format) {
  // Works in whole units of one or two bytes, because in UTF-16 the CR and LF are two bytes each.
  const size_t width = format == EDCT_STREAM_UTF16LE || format == EDCT_STREAM_UTF16BE ? 2 : 1;
  const bool high_first = format == EDCT_STREAM_UTF16BE;
  // Puts the two bytes of a unit together in the order of the format: CR is 0D 00 in UTF-16LE and
  // 00 0D in UTF-16BE, and both give 0x000D.
  auto unit = [&](size_t at) -> unsigned {
    if (width == 1) return static_cast<unsigned char>(text[at]);
    const auto a = static_cast<unsigned char>(text[at]),
               b = static_cast<unsigned char>(text[at + 1]);
    return high_first ? a << 8 | b : a | b << 8;
  };
  std::string out;
  out.reserve(text.size());
  // Stepping by units keeps other characters whole: U+0D0A is the bytes 0D 0A in UTF-16BE, which a
  // search by bytes would take for a line end.
  for (size_t at = 0; at + width <= text.size(); at += width) {
    // The size is tested before the next unit is read, so a CR at the very end is copied and
    // nothing past the text is touched. Only the CR is skipped; the LF is copied on the next pass.
    if (unit(at) == '\r' && at + 2 * width <= text.size() && unit(at + width) == '\n') continue;
    out.append(text, at, width);
  }
  return out;
}

int cmd_dump(Options &options, const std::string &path) {
  DictFile d(path);
  if (!d.open(options.converters, -1)) return kExitFailure;
  // --format names the output; the input goes by its own marks.
  uint32_t format = options.format < 0 ? EDCT_STREAM_BYTES : static_cast<uint32_t>(options.format);
  // Done while the dictionary is open and before the text is made, so the warnings appear even
  // when the writing then fails.
  warn_about_attributes(d.handle(), d.shown());
  std::string text;
  // Both watches stand before the write, since what they gathered is read after it to explain a
  // failure.
  TextWatch watch;
  LoadWatch loads;
  vx_status status = edct_DctWriteStream(d.handle(), &append_block, format, &text);
  // Tried before the notes: when a component could not be loaded, that is reported as the reason
  // and the notes are left out.
  if (VX_FAILED(status) && !loads.failures().empty()) {
    return fail(status,
                d.shown() + ": " + load_reasons(options.converters.directory(), loads.failures()));
  }
  if (VX_FAILED(status)) {
    for (const TextNote &n : watch.notes()) {
      out_flush();
      std::fprintf(stderr, "vxtool dict: %s: %s (%s)\n", d.shown().c_str(),
                   note_text(n, options.converters).c_str(), status_line(status).c_str());
    }
    // The notes have already told the cause with the status, so fail speaks only when there were
    // none.
    return watch.notes().empty() ? fail(status, d.shown()) : kExitFailure;
  }
  // Has to use the format the text was written in, as that sets the unit width and byte order.
  if (options.line_feeds) text = with_line_feeds(text, format);
  return write_file(options.out_path.empty() ? "-" : options.out_path, text);
}

}  // namespace

// Checks run from cheap to costly: the words first, then options against the action, then the
// number of arguments. No file is opened until all of them pass, so a usage error has no side
// effects.
int cmd_dict(int argc, char **argv) {
  if (argc < 2) return usage("no action given");
  const std::string action = argv[1];
  if (action == "--help" || action == "-h") {
    out_puts(kUsage);
    return kExitOk;
  }
  Options options;
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option named here takes the next word as its value, whatever it looks like, and must also
    // be handled in the block below, or its value would be dropped in silence.
    const bool takes_value = arg == "--class" || arg == "--format" || arg == "-o" ||
                             arg == "--limit" || arg == "--keys" || arg == "--output";
    if (takes_value) {
      if (i + 1 >= argc) return usage(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--class") options.class_dir = value;
      if (arg == "-o") options.out_path = value;
      if (arg == "--keys") options.keys_path = value;
      if (arg == "--format") {
        uint32_t format = 0;
        if (!parse_format(value, &format)) return usage("--format is utf8, utf16le or utf16be");
        options.format = format;
      }
      if (arg == "--output" && !parse_output_form(value, &options.output)) {
        return usage("--output is text, tsv or json");
      }
      if (arg == "--limit") {
        char *end = nullptr;
        options.limit = std::strtoul(value.c_str(), &end, 10);
        // strtoul accepts a minus sign and wraps the number round, so "-1" is refused by its first
        // character. The test of *end catches "12x"; an empty value needs its own test, because
        // there *end is already 0.
        if (value.empty() || *end != '\0' || value[0] == '-') {
          return usage("--limit needs a number");
        }
      }
    } else if (arg == "--scramble") {
      options.scramble = true;
    } else if (arg == "--swap") {
      options.swap = true;
    } else if (arg == "--lenient") {
      options.lenient = true;
    } else if (arg == "--ignore-missing") {
      options.ignore_missing = true;
    } else if (arg == "--keys-only") {
      options.keys_only = true;
    } else if (arg == "--lf") {
      // The size test lets a lone "-" through as an argument, since it names standard input.
      options.line_feeds = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage("unknown option '" + arg + "'");
    } else {
      args.push_back(arg);
    }
  }
  const bool known = action == "info" || action == "list" || action == "lookup" ||
                     action == "compile" || action == "dump" || action == "check";
  if (!known && action[0] == '-') return usage("unknown option '" + action + "'");
  if (!known) return usage("unknown action '" + action + "'");
  // Each option belongs to the actions named here.
  const struct {
    const char *name;
    // Judged by whether the value differs from its default, so an option given with its default,
    // such as --output text, passes for each action.
    bool given;
    bool allowed;
  } belongs[] = {
      {"--output", options.output != OutputForm::kText,
       action == "info" || action == "list" || action == "lookup"},
      {"--keys-only", options.keys_only, action == "list"},
      {"--limit", options.limit != static_cast<unsigned long>(-1), action == "list"},
      {"--keys", !options.keys_path.empty(), action == "lookup"},
      {"--ignore-missing", options.ignore_missing, action == "lookup"},
      {"--scramble and --swap", options.scramble || options.swap, action == "compile"},
      {"--lenient", options.lenient, action == "compile" || action == "check"},
      {"--lf", options.line_feeds, action == "dump"},
      {"-o", !options.out_path.empty(), action == "compile" || action == "dump"},
  };
  for (const auto &b : belongs) {
    if (b.given && !b.allowed) return usage(std::string(b.name) + " is not an option of " + action);
  }
  if ((action == "info" || action == "list" || action == "dump" || action == "check") &&
      args.size() != 1) {
    return usage(action + " takes one DICT");
  }
  if (action == "lookup" && options.keys_path.empty() && args.size() < 2) {
    return usage("lookup takes one DICT or more and a KEY (or --keys FILE)");
  }
  if (action == "lookup" && !options.keys_path.empty() && args.empty()) {
    return usage("lookup takes one DICT or more");
  }
  // Standard input can be read through only once, so the keys and a dictionary cannot both come
  // from it.
  if (options.keys_path == "-" && std::find(args.begin(), args.end(), "-") != args.end()) {
    return usage("standard input cannot give both the keys and a DICT");
  }
  if (action == "compile" && (args.size() != 1 || options.out_path.empty())) {
    return usage("compile takes one TEXT and -o IMAGE");
  }
  // Must come before the dispatch, since each action passes the converters to DictFile::open.
  if (!options.converters.open(options.class_dir)) return kExitFailure;
  if (action == "info") return cmd_info(options, args[0]);
  if (action == "list") return cmd_list(options, args[0]);
  if (action == "lookup") {
    std::vector<std::string> keys;
    if (options.keys_path.empty()) {
      // Without --keys the last word is the key and the others are dictionaries: "a.img b.img cat"
      // looks up cat in two images. The check above has made sure of at least two words.
      keys.push_back(args.back());
      args.pop_back();
    } else if (!read_keys(options.keys_path, &keys)) {
      return kExitFailure;
    }
    return cmd_lookup(options, args, keys);
  }
  if (action == "compile") return cmd_compile(options, args[0]);
  if (action == "check") return cmd_check(options, args[0]);
  // Only dump is left: the other five actions have returned and unknown ones were refused above. A
  // new action needs its own branch before this line.
  return cmd_dump(options, args[0]);
}

}  // namespace vxtool
