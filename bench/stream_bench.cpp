// The text streams against plain standard-library code, on a lexicon text of
// about 10 MB (the CMU dictionary of pocketsphinx-en-us, its words repeated
// with suffixes until the text is that long; the wamerican list with made-up
// pronunciations when the CMU data is not installed):
//   BM_ReadStream / BM_BaselineParse   edct_DctReadStream into a fresh
//                                      read-write dictionary, against
//                                      std::getline, a split at the tab and an
//                                      insert into std::multimap<std::u16string,
//                                      std::string>
//   BM_WriteStream / BM_BaselineWrite  edct_DctWriteStream of that dictionary,
//                                      against the same walk of the multimap
//                                      through a std::ostringstream
// Both pairs report MB/s of text.
#include <benchmark/benchmark.h>
#include <vxcom/vxedct.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/words.h"

namespace {

// 10 * 2^20 = 10,485,760 bytes. lexicon() stops at the first line that reaches this size, so the
// text overshoots it by less than one line.
constexpr size_t kTextBytes = size_t{10} << 20;

// The last line has to be exactly "[Data]" ended by a bare newline, because parse_baseline
// compares the whole line to find where the entries begin.
const std::string kHead =
    "[Header]\nName = Lexicon\n[SubHeader]\nLanguage = en-US\n"
    "Content = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\n";

// Falls back to the plain word list only when the CMU lexicon comes back empty. With neither file
// present the result is empty too, and lexicon() is then just the head.
std::vector<std::pair<std::string, std::string>> source_words() {
  std::vector<std::pair<std::string, std::string>> words = vx::bench::read_cmu_lexicon();
  if (!words.empty()) return words;
  std::ifstream list("/usr/share/dict/american-english");
  std::string line;
  while (std::getline(list, line)) {
    // Blanks, tabs, quotes and backslashes would clash with the tab-separated, quoted line format,
    // so words holding them are left out.
    if (line.empty() || line.find_first_of(" \t\"\\") != std::string::npos) continue;
    std::string phones;
    for (char c : line) {
      if (!phones.empty()) phones += ' ';
      phones += c;
    }
    words.emplace_back(line, phones);
  }
  return words;
}

// The lexicon text: one ORTHOGRAPHIC line per pronunciation, the phones
// quoted (they hold blanks), a word's lines together.
const std::string &lexicon() {
  // Built on the first call and kept for the whole run, so both sides of each pair work from the
  // same text and pointers to it stay valid.
  static const std::string text = [] {
    std::vector<std::pair<std::string, std::string>> words = source_words();
    std::string out = kHead;
    // Round 0 writes the words as they are, round 1 writes "cat" as "cat_1", and so on, so later
    // rounds add new keys instead of more entries under old ones. The check for an empty list
    // keeps the loop from running forever.
    for (int round = 0; out.size() < kTextBytes && !words.empty(); ++round) {
      std::string suffix;
      if (round != 0) suffix.append(1, '_').append(std::to_string(round));
      for (const auto &[word, phones] : words) {
        out.append(word).append(suffix).append("\t\"").append(phones).append("\"\n");
        if (out.size() >= kTextBytes) break;
      }
    }
    return out;
  }();
  return text;
}

// A read position over borrowed text, which must outlive it. Each read of the lexicon needs a new
// one, since the position only moves forward.
struct Memory {
  const std::string *text;
  size_t at = 0;
  // On entry *count is the room in block, on return the bytes delivered. With 100 bytes left and
  // room for 4096 it delivers 100, and the next call delivers 0, which marks the end.
  static int32_t read(void *self, void *block, uint32_t *count) {
    auto *m = static_cast<Memory *>(self);
    size_t n = std::min<size_t>(*count, m->text->size() - m->at);
    std::memcpy(block, m->text->data() + m->at, n);
    m->at += n;
    *count = static_cast<uint32_t>(n);
    return 0;
  }
};

// The write callback: out is the std::string given to edct_DctWriteStream as its last argument,
// and successive blocks are joined in call order.
int32_t append(void *out, const void *block, uint32_t count) {
  static_cast<std::string *>(out)->append(static_cast<const char *>(block), count);
  return 0;
}

// The caller owns the returned handle and closes it. Failures are reported through state, not
// through the return value.
vx_handle read_lexicon(benchmark::State &state) {
  vx_handle dct{};
  if (edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &dct) != 0) {
    state.SkipWithError("open failed");
    return dct;
  }
  Memory memory{&lexicon()};
  if (edct_DctReadStream(dct, &Memory::read, 0, &memory) != 0) state.SkipWithError("read failed");
  return dct;
}

void BM_ReadStream(benchmark::State &state) {
  for (auto _ : state) {
    // Opening and closing are timed along with the read, just as the baseline's iteration builds
    // and destroys its multimap.
    vx_handle dct = read_lexicon(state);
    edct_DctClose(dct);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lexicon().size()));
}
BENCHMARK(BM_ReadStream)->Unit(benchmark::kMillisecond);

// UTF-8 to UTF-16 of the key, as the baseline's part of the conversion.
std::u16string widen(const std::string &text) {
  std::u16string out;
  // Each UTF-16 unit uses up at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += c;
      i += 1;
    } else if (c < 0xE0 && i + 1 < text.size()) {
      // For example, the bytes C3 A9 give 3 << 6 | 0x29 = 0xE9.
      out += static_cast<char16_t>((c & 0x1F) << 6 | (text[i + 1] & 0x3F));
      i += 2;
    } else if (i + 2 < text.size()) {
      out += static_cast<char16_t>((c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 |
                                   (text[i + 2] & 0x3F));
      i += 3;
    } else {
      // A sequence cut off by the end of the text ends the conversion, and the units made so far
      // are returned.
      break;
    }
  }
  return out;
}

// The way back from widen for the baseline's writer: 0xE9 becomes C3 A9 again.
std::string narrow(const std::u16string &text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::multimap<std::u16string, std::string> parse_baseline() {
  std::multimap<std::u16string, std::string> map;
  std::istringstream in(lexicon());
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    if (!data) {
      // The "[Data]" line only flips the flag. Entries start with the line after it.
      data = line == "[Data]";
      continue;
    }
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // A multimap keeps every pronunciation of a word, equal keys in insertion order. The value
    // keeps its quotes, so BM_BaselineWrite can put it out unchanged.
    map.emplace(widen(line.substr(0, tab)), line.substr(tab + 1));
  }
  return map;
}

void BM_BaselineParse(benchmark::State &state) {
  for (auto _ : state) {
    std::multimap<std::u16string, std::string> map = parse_baseline();
    benchmark::DoNotOptimize(map.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lexicon().size()));
}
BENCHMARK(BM_BaselineParse)->Unit(benchmark::kMillisecond);

void BM_WriteStream(benchmark::State &state) {
  // Loaded once, outside the timed loop, so only the writing is measured.
  vx_handle dct = read_lexicon(state);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    if (edct_DctWriteStream(dct, &append, 0, &out) != 0) state.SkipWithError("write failed");
    // The written text need not be as long as the lexicon, so the rate uses the size actually
    // produced, which is taken from the last iteration.
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  edct_DctClose(dct);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteStream)->Unit(benchmark::kMillisecond);

void BM_BaselineWrite(benchmark::State &state) {
  std::multimap<std::u16string, std::string> map = parse_baseline();
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    out << "[Header]\r\nName = Lexicon\r\n\r\n[SubHeader]\r\nLanguage = en-US\r\n"
           "Content = EDCT_CONTENT_ORTHOGRAPHIC\r\nRepresentation = EDCT_REPR_SZ_STRING\r\n"
           "\r\n[Data]\r\n";
    // Keys come out in order of their UTF-16 units, not in the lexicon's order, and the conversion
    // back to UTF-8 is part of the timed work.
    for (const auto &[key, value] : map) out << narrow(key) << '\t' << value << "\r\n";
    // str() copies the whole text, and that copy is timed as well.
    std::string text = out.str();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BaselineWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
