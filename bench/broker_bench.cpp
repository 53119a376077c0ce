// The broker against baselines in the same run:
//  - BM_ClassOpen opens (and closes) a class on a generated class directory
//    of 10, 100, 1000 and 10 000 components (one engine in ten, the rest
//    shared add-ons, forty-five to a directory); BM_ReadHeadersOnly reads and
//    frees the same header files with hdrpars_ReadFileHeader, which is the
//    part of a class open that grows with the directory. Both count
//    components as items, so the per-item times compare directly.
//  - BM_ResolveDef has brk_InfoQuery resolve a "/def" name among 1000 shared
//    add-ons (and release the answer); BM_PrefixLoop runs a plain loop of
//    case-blind prefix compares with the same priority choice over the same
//    broker strings.
//  - BM_InterfaceQueryCached queries an interface of a loaded module whose
//    id was asked before, and releases it; BM_DlsymBaseline looks one known
//    symbol up with dlsym in the same module.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <vxcom/vxbroker.h>
#include <vxcom/vxhdrpars.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/class_dir.h"

namespace {

using vx::test::ClassDir;
using vx::test::tags;

// A generated class directory of n components and the paths of their headers.
struct Catalogue {
  ClassDir dir;
  std::vector<std::u16string> headers;

  explicit Catalogue(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      std::string relative;
      std::string tree;
      if (i % 10 == 0) {
        relative = "engine" + k + "/engine.hdr";
        tree = tags({{"COMPTYPE", "ASRENGINE"},
                     {"BROKERSTRING", "asr/engine" + k},
                     {"NAME", "Engine " + k},
                     {"VERSION", "1.0"},
                     {"DLL", "engine.so"},
                     {"GETINTERFACE", "EngineGetInterface"}});
      } else {
        relative = "shared/group" + std::to_string(i / 50) + "/addon" + k + ".hdr";
        tree = tags({{"COMPTYPE", "LEXICON"},
                     {"BROKERSTRING", "lexicon/" + k},
                     {"NAME", "Lexicon " + k},
                     {"LANGUAGE", i % 2 ? "en-US" : "de-DE"},
                     {"PRIORITY", std::to_string(i % 17)},
                     {"VERSION", "1.0"}});
      }
      headers.push_back(vx::test::utf16(dir.header(relative, tree)));
    }
  }
};

Catalogue &catalogue(int n) {
  static std::map<int, std::unique_ptr<Catalogue>> made;
  auto &c = made[n];
  if (!c) c = std::make_unique<Catalogue>(n);
  return *c;
}

void BM_ClassOpen(benchmark::State &state) {
  Catalogue &c = catalogue(static_cast<int>(state.range(0)));
  const std::u16string root = c.dir.wide_root();
  for (auto _ : state) {
    vx_brk_class *cls = nullptr;
    if (brk_ClassOpenEx(&cls, root.c_str(), 0, 0, g_vxNullHandle, nullptr) != VX_OK) {
      state.SkipWithError("class open failed");
      break;
    }
    benchmark::DoNotOptimize(cls);
    brk_ClassClose(cls);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClassOpen)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

void BM_ReadHeadersOnly(benchmark::State &state) {
  Catalogue &c = catalogue(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::u16string &path : c.headers) {
      vx_hdr_file *file = nullptr;
      if (hdrpars_ReadFileHeader(path.c_str(), &file) != VX_OK) {
        state.SkipWithError("read failed");
        return;
      }
      benchmark::DoNotOptimize(file);
      hdrpars_DeleteFileStructure(file);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadHeadersOnly)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// ---- "/def" among 1000 shared add-ons ----------------------------------------------------

constexpr int kSharedAddOns = 1000;

// Broker strings "voice/<i>" (a third of them "Voice/...", the case must not
// matter) among as many "other/<i>" that share no prefix, with priorities.
struct DefCatalogue {
  ClassDir dir;
  std::vector<std::u16string> names;
  std::vector<uint32_t> priorities;
  DefCatalogue() {
    for (int i = 0; i < kSharedAddOns; ++i) {
      const std::string k = std::to_string(i);
      std::string bs = (i % 2 ? "other/" : (i % 3 ? "voice/" : "Voice/")) + k;
      uint32_t priority = static_cast<uint32_t>((i * 7919) % 1000);
      dir.header("shared/g" + std::to_string(i / 100) + "/a" + k + ".hdr",
                 tags({{"COMPTYPE", "VOICE"},
                       {"BROKERSTRING", bs},
                       {"NAME", "n" + k},
                       {"PRIORITY", std::to_string(priority)}}));
      names.push_back(vx::test::utf16(bs));
      priorities.push_back(priority);
    }
  }
};

DefCatalogue &def_catalogue() {
  static DefCatalogue c;
  return c;
}

void BM_ResolveDef(benchmark::State &state) {
  DefCatalogue &c = def_catalogue();
  const std::u16string root = c.dir.wide_root();
  vx_brk_class *cls = nullptr;
  vx_brk_object *object = nullptr;
  if (brk_ClassOpenEx(&cls, root.c_str(), 0, 0, g_vxNullHandle, nullptr) != VX_OK ||
      brk_ObjOpen(&object, nullptr, nullptr, cls, nullptr) != VX_OK) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    vx_wchar *chosen = nullptr;
    if (brk_InfoQuery(object, "voice/def", &chosen) != VX_OK) {
      state.SkipWithError("no answer");
      break;
    }
    benchmark::DoNotOptimize(chosen);
    brk_InfoRelease(object, chosen);
  }
  brk_ObjClose(object);
  brk_ClassClose(cls);
  state.SetItemsProcessed(state.iterations() * kSharedAddOns);
}
BENCHMARK(BM_ResolveDef);

bool iprefix(const std::u16string &text, const std::u16string &prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i], b = prefix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

void BM_PrefixLoop(benchmark::State &state) {
  DefCatalogue &c = def_catalogue();
  const std::u16string prefix = u"voice";
  for (auto _ : state) {
    size_t best = c.names.size();
    uint32_t best_priority = 0;
    for (size_t i = 0; i < c.names.size(); ++i) {
      if (iprefix(c.names[i], prefix) && c.priorities[i] >= best_priority) {
        best = i;
        best_priority = c.priorities[i];
      }
    }
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * kSharedAddOns);
}
BENCHMARK(BM_PrefixLoop);

// ---- a cached interface query against one dlsym -------------------------------------------

const char kDemo[] = VX_EXAMPLE_CLASSDIR;

void BM_InterfaceQueryCached(benchmark::State &state) {
  const std::u16string root = vx::test::utf16(kDemo);
  vx_brk_class *cls = nullptr;
  vx_brk_object *object = nullptr;
  vx_handle module_class;
  void *held = nullptr;
  // One interface stays out for the whole run, so the module stays loaded
  // and id 1 is in its interface list before the first timed query.
  if (brk_ClassOpenEx(&cls, root.c_str(), 0, 0, g_vxNullHandle, nullptr) != VX_OK ||
      brk_ObjOpen(&object, "tts/speak", nullptr, cls, nullptr) != VX_OK ||
      brk_InterfaceQuery(object, "tts/speak", 1, &module_class, &held) != VX_OK) {
    state.SkipWithError("demo class directory not usable");
    return;
  }
  for (auto _ : state) {
    void *iface = nullptr;
    brk_InterfaceQuery(object, "tts/speak", 1, &module_class, &iface);
    benchmark::DoNotOptimize(iface);
    brk_InterfaceRelease(object, iface);
  }
  brk_InterfaceRelease(object, held);
  brk_ObjClose(object);
  brk_ClassClose(cls);
}
BENCHMARK(BM_InterfaceQueryCached);

void BM_DlsymBaseline(benchmark::State &state) {
  const std::string path = std::string(kDemo) + "/tts/speak.so";
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    state.SkipWithError("cannot load the demo engine");
    return;
  }
  for (auto _ : state) {
    void *symbol = dlsym(library, "SpeakGetInterface");
    benchmark::DoNotOptimize(symbol);
  }
  dlclose(library);
}
BENCHMARK(BM_DlsymBaseline);

}  // namespace

BENCHMARK_MAIN();
