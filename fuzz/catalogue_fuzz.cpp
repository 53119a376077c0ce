// Fuzz target of the broker's catalogue: the input becomes a small class
// directory, which is opened, listed, resolved and closed. The input is up
// to four files separated by the bytes "<<<>>>": an engine header
// (eng/eng.hdr), an add-on header below it (eng/sub/a.hdr), a shared add-on
// header (shared/s/b.hdr) and a shared "*.dat" header (shared/s/c.dat). No
// module is ever loaded: only catalogue, tag, data and information queries
// run.
#include <unistd.h>
#include <vxcom/vxbroker.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/broker/broker_internal.h"

namespace {

// Six bytes long; the same length is skipped after each piece, so the separator never ends up in a
// file.
constexpr std::string_view kSeparator = "<<<>>>";
const char *const kFiles[] = {"eng/eng.hdr", "eng/sub/a.hdr", "shared/s/b.hdr", "shared/s/c.dat"};

// Built once per process; the process id in the name keeps fuzzers running side by side out of
// each other's tree.
const std::string &root() {
  static std::string dir = "/tmp/catalogue_fuzz." + std::to_string(getpid());
  return dir;
}

// Starts from an empty tree, so no header of an earlier input survives. All the directories are
// made even when the input has fewer pieces: "A<<<>>>B" puts "A" in eng/eng.hdr and "B" in
// eng/sub/a.hdr, and the two shared files stay absent.
void write_files(std::string_view input) {
  std::filesystem::remove_all(root());
  for (const char *name : kFiles) {
    std::filesystem::path p = std::filesystem::path(root()) / name;
    std::filesystem::create_directories(p.parent_path());
  }
  for (const char *name : kFiles) {
    size_t end = input.find(kSeparator);
    // Without a further separator end is npos, and substr then takes all that is left.
    std::string_view piece = input.substr(0, end);
    std::string path = root() + "/" + name;
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(piece.data(), 1, piece.size(), f);
      std::fclose(f);
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + kSeparator.size());
  }
}

// The converted text comes from heap 0 and is freed there once copied; a null result reads as an
// empty name.
std::string narrow(const vx_wchar *s) {
  char *text = vx::brk_ConvertToCharA(0, s);
  std::string out = text != nullptr ? text : "";
  heap_Free(0, text);
  return out;
}

// Every query that reads the catalogue, for one name.
void exercise(vx_brk_object *object, const std::string &name) {
  vx_wchar *info = nullptr;
  if (brk_InfoQuery(object, name.c_str(), &info) == 0) brk_InfoRelease(object, info);
  // Half of the name plus "/def": "tts/speak" has 9 characters, so the first 4 give "tts//def".
  std::string def = name.substr(0, name.size() / 2) + "/def";
  if (brk_InfoQuery(object, def.c_str(), &info) == 0) brk_InfoRelease(object, info);
  const vx_wchar *value = nullptr;
  brk_TagQuery(object, name.c_str(), u"NAME", &value);
  brk_TagQuery(object, (name + ":data").c_str(), u"SIZE", &value);
  for (const std::string &data_name : {name, name + ":data", name + ":DATA"}) {
    vx_brk_data *data = nullptr;
    if (brk_DataOpen(object, data_name.c_str(), &data) != 0) continue;
    // Stays 0 if the size query fails, which skips both the read loop and the second mapping.
    uint32_t size = 0;
    brk_DataSizeQuery(object, data, &size);
    const void *p = nullptr;
    if (brk_DataMap(object, data, 0, 0, &p) == 0 && p != nullptr) {
      // Volatile, so the compiler has to keep the reads that touch the mapping.
      volatile uint8_t sink = 0;
      for (uint32_t i = 0; i < size; i += 512) sink = sink + static_cast<const uint8_t *>(p)[i];
      brk_DataUnmap(object, data, p);
    }
    // A range one byte past the end: for size 10 it asks for bytes 9 and 10. Either answer is
    // accepted, but a mapping that was given must be returned.
    if (size > 1 && brk_DataMap(object, data, size - 1, 2, &p) == 0) brk_DataUnmap(object, data, p);
    brk_DataClose(object, data);
  }
}

void exercise_addons(vx_brk_object *object, const vx::BrkAddOn *first) {
  // The names are copied out first, so the list walk is over before any query runs.
  std::vector<std::string> names;
  for (const vx::BrkAddOn *a = first; a != nullptr; a = a->next)
    names.push_back(narrow(a->broker_string));
  for (const std::string &name : names) exercise(object, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  write_files(std::string_view(reinterpret_cast<const char *>(bytes), size));
  // Widening byte by byte is enough because the path is plain ASCII.
  std::u16string directory(root().begin(), root().end());
  vx_brk_class *cls = nullptr;
  if (brk_ClassOpenEx(&cls, directory.c_str(), 0, 0, g_vxNullHandle, nullptr) != 0) return 0;
  vx_brk_object *bare = nullptr;
  if (brk_ObjOpen(&bare, nullptr, "en", cls, nullptr) == 0) {
    for (const char *type : {"ASRENGINE", "TTSENGINE", "FXENGINE"}) {
      vx_brk_component_list *list = nullptr;
      if (brk_ComponentListQuery(bare, type, &list) != 0) continue;
      for (uint32_t i = 0; i < list->count; ++i) {
        vx_brk_object *object = nullptr;
        if (brk_ObjOpen(&object, list->entries[i].broker_string, nullptr, cls, nullptr) != 0) {
          continue;
        }
        exercise(object, list->entries[i].broker_string);
        exercise_addons(object, object->engine->addons);
        // The shared add-ons are queried through every engine object, and once more below through
        // the object without an engine.
        exercise_addons(object, cls->shared);
        brk_ObjClose(object);
      }
      // Released only after the loop, which reads the broker strings out of the list.
      brk_ComponentListRelease(bare, list);
    }
    exercise_addons(bare, cls->shared);
    brk_ObjClose(bare);
  }
  brk_ClassClose(cls);
  return 0;
}
