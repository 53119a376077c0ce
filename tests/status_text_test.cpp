// The status-text functions seen from outside: every text of the general,
// module-name, own-code and submodule tables, the routing between families,
// and the facts that the texts are constants of the library and that the
// module-name functions are one function.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <vxcom/vxservices.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/text.h"

namespace {

using vx::test::shown;

using TextFn = const vx_wchar *(*)(vx_status);

// Builds a status word: bit 31 is the error flag, bits 16 to 30 the module, bits 8 to 15 the
// submodule and bits 0 to 7 the code. For example word(true, 30, 0, 0x86) is 0x801E0086. Nothing
// is masked, so a module above 0x7FFF or a submodule or code above 0xFF would spill into the
// neighbouring field.
constexpr vx_status word(bool error, uint32_t module, uint32_t sub, uint32_t code) {
  return (error ? 0x80000000u : 0u) | (module << 16) | (sub << 8) | code;
}
// The error form, used by most sweeps: err(21, 1, 5) is 0x80150105.
constexpr vx_status err(uint32_t module, uint32_t sub, uint32_t code) {
  return word(true, module, sub, code);
}

// One expected answer: what fn must return for status. The function's name is carried along only
// for the failure message.
struct Case {
  const char *function;
  TextFn fn;
  vx_status status;
  const char *expected;
};

// Expands to two initialisers, the name as text and the function itself, which fill the first two
// members of a Case. Because of the comma it belongs inside a braced list.
#define FN(f) #f, f

// Checks each case with EXPECT, so one wrong text does not hide the others. The status is printed
// as eight hex digits because its fields can be read off that way; the buffer needs 11 characters
// with the prefix and the terminator.
void expect_cases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", c.status);
    EXPECT_EQ(shown(c.fn(c.status)), c.expected) << c.function << "(" << status << ")";
  }
}

// Keyed by the low seven bits of an error word whose bit 7 is set: 0x801E0086 ends in 0x86, which
// is index 6. Leading spaces, spelling and missing full stops are part of what is compared, here
// and in the tables below, so do not tidy them.
const std::map<uint32_t, std::string> kGeneralErrors = {
    {0, " unexpected event inside algorithm."},
    {1, " functionality not yet implemented."},
    {2, " an invalid argument has been passed to this function."},
    {3, " an unexpected nullpointer has been passed to this function."},
    {4, " at least one parameter is out of range."},
    {5, " the buffer presented to this function is too small."},
    {6, " allocation problem (out of memory?)."},
    {7, " object busy."},
    {8, " object not present."},
    {9, " invalid handle passed to this function"},
    {10, " object is read-only->probably in use"},
    {11, " error opening file"},
    {12, " error closing file"},
    {13, " error reading from file"},
    {14, " error writing to file"},
    {15, " error seeking in file"},
    {16, " object is in a wrong state"},
};

// The same index means something else when bit 31 is clear: code 0x81 is " false succes" in a
// success word and " functionality not yet implemented." in an error word. Index 0 has no row, so
// 0x00010280 gets the fallback text.
const std::map<uint32_t, std::string> kGeneralSuccesses = {
    {1, " false succes"},
    {2, " object already present"},
};

// Own codes, with bit 7 clear, of module 21: 0x80150105 is code 5.
const std::map<uint32_t, std::string> kBrokerTable = {
    {0, "DIRECTORY NOT FOUND"},
    {1, "INVALID COMPONENT"},
    {2, "FILE HAS NO BROKERSTRING"},
    {3, "NO ENGINE FOUND WITH SPECIFIED BROKER STRING"},
    {4, "BROKER STRING IS INVALID OR CANNOT BE FOUND"},
    {5, "COULD NOT READ REQUESTED DATA"},
    {6, "COULD NOT LOAD THE REQUESTED MODULE"},
    {7, "SOME MODULES (DATA OR INTERFACES) WERE NOT RELEASED YET"},
    {8, "INTERFACE COULD NOT BE FOUND"},
    {9, "TAG COULD NOT BE FOUND"},
    {10, "SPECIFIED MODULE COULD NOT BE FOUND"},
};

// Own codes of module 30. They apply to success words as well: 0x001E0000 and 0x801E0000 both give
// the text of code 0.
const std::map<uint32_t, std::string> kEdctTable = {
    {0, "Entry is not found in the dictionary or in the list of dictionaries."},
    {1, "The WriteStream callback function returned an error."},
    {2, "The ReadStream callback function returned an error."},
    {3, "Unknown format specified in the edct_DctWriteStream or edct_DctReadStream functions."},
    {4, "Dictionary is opened read-only."},
    {5, "The entry data contains data that is invalid."},
    {6, "The dictionary is still registered on some dictionary manager."},
    {7,
     "An attempt is made to register a dictionary while this dictionary was already "
     "registered."},
    {8, "A dictionary that was assumed to be registered isn't."},
    {9, "The provided buffer is corrupt."},
    {10, "The registercount-value is wrong."},
    {11, "The resource-handle is invalid."},
    {12, "The Notify callback function returned an error."},
    {13, "The iterator has ended already"},
    {14, "Iterator on dictionary is open. No changes allowed."},
};

// Codes 0, 1, 4, 7 and 8 have no row on purpose: the sweeps look up each code from 0 to 127 and
// expect the fallback wherever a row is absent, so these gaps are tested too.
const std::map<uint32_t, std::string> kHdrparsTable = {
    {2, "WRONG FILE FORMAT"},
    {3, "END OF FILE"},
    {5, "TAG MISSING IN DATABLOCK"},
    {6, "DATABLOCK NOT FOUND"},
    {9, "FILE CONTAINS NO BINARY DATA"},
    {10, "SOME DATA HAS NOT BEEN RELEASED YET"},
};

// Describes error words only. The success word 0x00010201 also carries code 1 but gives "Unknown
// error".
const std::map<uint32_t, std::string> kSrvspiTable = {
    {1, "something was not found"},
    {2, " internal program problem"},
    {4, " argument is wrong "},
    {6, " parameter is out of range "},
    {8, " simultaneous multiple thread access not allowed "},
    {9, " wrong state"},
    {10, " error opening a critical section"},
};

const std::map<uint32_t, std::string> kOsspiTable = {
    {4, "Invalid read pointer"}, {5, "Invalid write pointer"}, {6, "Invalid string pointer"}};

const std::map<uint32_t, std::string> kRsrcTable = {{1, "Invalid resource handle"}};

// For the families without own codes (critsec, heap, safeh): each lookup misses, so each code
// expects the fallback.
const std::map<uint32_t, std::string> kNoTable = {};

// Works out the expected text: the row if the table has one, otherwise the fallback, whose wording
// differs between callers. It uses find because operator[] cannot be used on a const map.
std::string lookup(const std::map<uint32_t, std::string> &table, uint32_t code,
                   const std::string &fallback) {
  auto it = table.find(code);
  return it != table.end() ? it->second : fallback;
}

// ---- vx_ErrorGetString ----------------------------------------------------------

TEST(GeneralText, EveryGeneralIndexOfErrorAndSuccessWords) {
  // Covers the seven bits below the general flag, so the indexes without a row are tested as well
  // as the named ones.
  for (uint32_t index = 0; index < 128; ++index) {
    // The module and submodule do not matter to the general texts.
    for (vx_status base : {0x00000000u, 0x001E0100u, 0x7FFFFF00u}) {
      // Bit 31 is clear in the bases, so this line sets it and the next leaves it clear. With base
      // 0x001E0100 and index 6, e is 0x801E0186 and must give the allocation text, while s is
      // 0x001E0186 and must give the unknown success text.
      const vx_status e = 0x80000000u | base | 0x80u | index;
      const vx_status s = base | 0x80u | index;
      EXPECT_EQ(shown(vx_ErrorGetString(e)),
                lookup(kGeneralErrors, index, "Unknown general error "))
          << std::hex << e;
      EXPECT_EQ(shown(vx_ErrorGetString(s)),
                lookup(kGeneralSuccesses, index, "Unknown general succes "))
          << std::hex << s;
    }
  }
}

// Success is the whole word being zero: 0x80000000 has code 0 too but is not a general error.
// 0x7FFFFF7F has each bit set except 31 and 7, and the missing bit 7 alone makes it non-general.
// 0x801E000C shows that this function does not look into a family's own table, and 0x800000A0 is
// index 32, past the last row.
TEST(GeneralText, ZeroAndNonGeneralWords) {
  expect_cases({
      {FN(vx_ErrorGetString), 0x00000000u, "Succes."},
      {FN(vx_ErrorGetString), 0x80000001u, "Unknown error. This Error is not a general error."},
      {FN(vx_ErrorGetString), 0x80000000u, "Unknown error. This Error is not a general error."},
      {FN(vx_ErrorGetString), 0x00010201u, "Unknown error. This Error is not a general error."},
      {FN(vx_ErrorGetString), 0x801E000Cu, "Unknown error. This Error is not a general error."},
      {FN(vx_ErrorGetString), 0x7FFFFF7Fu, "Unknown error. This Error is not a general error."},
      {FN(vx_ErrorGetString), 0x80000080u, " unexpected event inside algorithm."},
      {FN(vx_ErrorGetString), 0x800000A0u, "Unknown general error "},
      {FN(vx_ErrorGetString), 0x00000080u, "Unknown general succes "},
      {FN(vx_ErrorGetString), 0x801E0086u, " allocation problem (out of memory?)."},
  });
}

// ---- module names -------------------------------------------------------------------

TEST(ModuleName, LibraryModulesHaveTheirNames) {
  // Module 0 has a name of its own, " unknown", which differs from the "Unknown Module" given to
  // numbers without a row. Of those, 40 is a gap inside the table, 82 is the first number past its
  // end, and 0x7FFF0000 and 0xFFFFFFFF both carry the largest module, 0x7FFF.
  expect_cases({
      {FN(vx_ErrorGetModuleName), err(0, 0, 0x86), " unknown"},
      {FN(vx_ErrorGetModuleName), err(1, 2, 4), " Service SPI"},
      {FN(vx_ErrorGetModuleName), err(6, 1, 4), " OS SPI"},
      {FN(vx_ErrorGetModuleName), err(9, 0, 1), " Debug SPI"},
      {FN(vx_ErrorGetModuleName), err(11, 1, 0x83), " Heap SPI"},
      {FN(vx_ErrorGetModuleName), err(20, 1, 0x86), " CS SPI"},
      {FN(vx_ErrorGetModuleName), 0x80150105u, " Broker SPI"},
      {FN(vx_ErrorGetModuleName), err(22, 1, 1), " Resource SPI"},
      {FN(vx_ErrorGetModuleName), err(23, 1, 0x89), " VX Safe Handle SPI"},
      {FN(vx_ErrorGetModuleName), 0x801E0086u, " Exception dictionary"},
      {FN(vx_ErrorGetModuleName), 0x80220102u, " QRN Dataheader Parser"},
      // Severity, submodule and code play no part.
      {FN(vx_ErrorGetModuleName), 0x001E0000u, " Exception dictionary"},
      {FN(vx_ErrorGetModuleName), 0x801EFFFFu, " Exception dictionary"},
      {FN(vx_ErrorGetModuleName), 0x00000000u, " unknown"},
      // Numbers in no row.
      {FN(vx_ErrorGetModuleName), 0x7FFF0000u, "Unknown Module"},
      {FN(vx_ErrorGetModuleName), 0xFFFFFFFFu, "Unknown Module"},
      {FN(vx_ErrorGetModuleName), err(82, 0, 0), "Unknown Module"},
      {FN(vx_ErrorGetModuleName), err(40, 0, 0), "Unknown Module"},
  });
}

// The table has 76 rows: modules 0 to 81 except six numbers; everything else
// is unknown.
TEST(ModuleName, ExactlySeventySixModulesAreNamed) {
  std::set<uint32_t> named;
  // The module field has 15 bits, so this loop visits each value it can hold.
  for (uint32_t module = 0; module <= 0x7FFF; ++module) {
    const std::string name = shown(vx_ErrorGetModuleName(err(module, 0, 0)));
    EXPECT_FALSE(name.empty()) << module;
    // Only the fallback text marks a module as unnamed, so module 0 with its " unknown" counts as
    // named.
    if (name != "Unknown Module") named.insert(module);
  }
  std::set<uint32_t> expected;
  for (uint32_t module = 0; module <= 81; ++module) expected.insert(module);
  // 82 numbers from 0 to 81 less these six gives the 76 of the test's name. Comparing the sets
  // rather than their sizes makes a failure show which module was added or lost.
  for (uint32_t gap : {40u, 52u, 63u, 71u, 77u, 80u}) expected.erase(gap);
  EXPECT_EQ(named, expected);
}

// Checks the identity twice: by the function addresses as this program sees them, and by the
// addresses the library's symbol table gives. Wrappers that merely return the same text would
// fail.
TEST(ModuleName, EveryFamilyNameIsTheSameFunction) {
  const TextFn aliases[] = {critsec_ErrorGetModuleName, edct_ErrorGetModuleName,
                            hdrpars_ErrorGetModuleName, heap_ErrorGetModuleName,
                            osspi_ErrorGetModuleName,   rsrc_ErrorGetModuleName,
                            safeh_ErrorGetModuleName,   srvspi_ErrorGetModuleName};
  for (TextFn fn : aliases) EXPECT_EQ(fn, &vx_ErrorGetModuleName);

  // And in the library's own symbol table: one address under nine names.
  Dl_info info{};
  // Asks the loader which file holds vx_ErrorGetString, so the test needs no fixed path to the
  // library.
  ASSERT_NE(dladdr(reinterpret_cast<void *>(&vx_ErrorGetString), &info), 0);
  // RTLD_NOLOAD gives a handle only if the library is already loaded. The lookups below therefore
  // concern the copy this program uses, and never load a second one.
  void *lib = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr) << info.dli_fname;
  void *shared = dlsym(lib, "vx_ErrorGetModuleName");
  ASSERT_NE(shared, nullptr);
  for (const char *name :
       {"critsec_ErrorGetModuleName", "edct_ErrorGetModuleName", "hdrpars_ErrorGetModuleName",
        "heap_ErrorGetModuleName", "osspi_ErrorGetModuleName", "rsrc_ErrorGetModuleName",
        "safeh_ErrorGetModuleName", "srvspi_ErrorGetModuleName"}) {
    EXPECT_EQ(dlsym(lib, name), shared) << name;
  }
  // The broker and the debug family have no module-name function.
  EXPECT_EQ(dlsym(lib, "brk_ErrorGetModuleName"), nullptr);
  // dlsym returns null for a name it cannot find, so these lines pin the absence of the names.
  // Exporting one of them later fails here.
  EXPECT_EQ(dlsym(lib, "dbg_ErrorGetModuleName"), nullptr);
  EXPECT_EQ(dlsym(lib, "dbg_ErrorGetString"), nullptr);
  // Gives back the reference taken by dlopen above; the program's own use keeps the library
  // loaded.
  dlclose(lib);
}

// ---- message texts of the families ---------------------------------------------------

struct Family {
  const char *name;
  TextFn fn;
  // The family's usual module. The sweep mixes it with foreign ones, because these functions must
  // not care.
  uint32_t module;
  uint32_t submodule;  // the submodule the family puts in its words
  // Points to one of the tables above, which live as long as the program, so families without own
  // codes can share kNoTable.
  const std::map<uint32_t, std::string> *table;
  // Letter case counts: heap and srvspi say "Unknown error", the others in the list "Unknown
  // Error".
  std::string fallback;
};

// The families whose own codes are looked up whatever module the word names.
const Family kModuleBlindFamilies[] = {
    {"critsec", critsec_ErrorGetString, 20, 1, &kNoTable, "Unknown Error"},
    {"heap", heap_ErrorGetString, 11, 1, &kNoTable, "Unknown error"},
    {"osspi", osspi_ErrorGetString, 6, 1, &kOsspiTable, "Unknown Error"},
    {"rsrc", rsrc_ErrorGetString, 22, 1, &kRsrcTable, "Unknown Error"},
    {"safeh", safeh_ErrorGetString, 23, 1, &kNoTable, "Unknown Error"},
    {"hdrpars", hdrpars_ErrorGetString, 34, 1, &kHdrparsTable, "Unknown Error"},
    {"srvspi", srvspi_ErrorGetString, 1, 2, &kSrvspiTable, "Unknown error"},
};

TEST(FamilyText, OwnCodesAndFallbacksIgnoreTheModule) {
  for (const Family &f : kModuleBlindFamilies) {
    // Besides the family's own module this tries the broker's 21, zero and the largest value. For
    // example osspi gets 0x80150104, a broker word, and must still answer "Invalid read pointer"
    // for code 4.
    for (uint32_t module : {f.module, 21u, 0u, 0x7FFFu}) {
      // Stops at 127 because code 128 would set bit 7 and turn the word into a general one, which
      // has its own test below.
      for (uint32_t code = 0; code < 128; ++code) {
        const vx_status s = err(module, f.submodule, code);
        EXPECT_EQ(shown(f.fn(s)), lookup(*f.table, code, f.fallback))
            << f.name << " " << std::hex << s;
      }
    }
  }
}

// The two functions that do look at the module. The fallback shows which way a word went: an
// unknown code in module 21 gives the broker's "Unknown module", while one in module 34 gives the
// parser's "Unknown Error".
TEST(FamilyText, ModuleRoutedOwnCodes) {
  for (uint32_t code = 0; code < 128; ++code) {
    EXPECT_EQ(shown(brk_ErrorGetString(err(21, 1, code))),
              lookup(kBrokerTable, code, "Unknown module"))
        << code;
    // The broker hands header-parser words to the parser's text function.
    EXPECT_EQ(shown(brk_ErrorGetString(err(34, 1, code))),
              lookup(kHdrparsTable, code, "Unknown Error"))
        << code;
    // This family puts 0 in the submodule field where the other families put 1 or 2.
    EXPECT_EQ(shown(edct_ErrorGetString(err(30, 0, code))),
              lookup(kEdctTable, code, "Unknown Error"))
        << code;
    // Module 30 is foreign here: the broker does not pass dictionary words on. Its answer is the
    // same text as for an unknown code of its own.
    for (uint32_t module : {0u, 9u, 30u, 0x7FFFu}) {
      EXPECT_EQ(shown(brk_ErrorGetString(err(module, 1, code))), "Unknown module") << module;
    }
    // Heap (11), safe handle (23), broker (21) and parser (34) have text functions of their own,
    // but the exception dictionary does not route to them. Its wording has a capital M, unlike the
    // broker's.
    for (uint32_t module : {0u, 9u, 11u, 21u, 23u, 31u, 34u, 0x7FFFu}) {
      EXPECT_EQ(shown(edct_ErrorGetString(err(module, 1, code))), "Unknown Module") << module;
    }
  }
}

// Compares with the owner's own answer instead of a table, so the two must agree on each code,
// gaps and fallbacks included.
TEST(FamilyText, ExceptionDictionaryPassesServiceWordsOn) {
  const struct {
    uint32_t module;
    TextFn owner;
  } owners[] = {{1, srvspi_ErrorGetString},
                {6, osspi_ErrorGetString},
                {20, critsec_ErrorGetString},
                {22, rsrc_ErrorGetString}};
  for (const auto &o : owners) {
    for (uint32_t code = 0; code < 128; ++code) {
      // Success words are routed as well: 0x00060104 reaches osspi, which answers "Success".
      for (bool error : {true, false}) {
        const vx_status s = word(error, o.module, 1, code);
        EXPECT_EQ(shown(edct_ErrorGetString(s)), shown(o.owner(s))) << std::hex << s;
      }
    }
  }
  // Fixed texts for the routed words. The comparison above would also hold if both functions
  // returned the same wrong text.
  expect_cases({
      {FN(edct_ErrorGetString), 0x80010204u, " argument is wrong "},
      {FN(edct_ErrorGetString), 0x80060104u, "Invalid read pointer"},
      {FN(edct_ErrorGetString), 0x80140100u, "Unknown Error"},
      {FN(edct_ErrorGetString), 0x80160101u, "Invalid resource handle"},
  });
}

// An error word with a general code means the same in every family.
TEST(FamilyText, GeneralErrorWordsGoToTheGeneralTable) {
  // Includes the families that go by module. With module 0x7FFF and code 0x86 the broker must
  // still give the allocation text and not "Unknown module", so the general flag has to be tested
  // before the module.
  const TextFn all[] = {brk_ErrorGetString,     critsec_ErrorGetString, edct_ErrorGetString,
                        hdrpars_ErrorGetString, heap_ErrorGetString,    osspi_ErrorGetString,
                        rsrc_ErrorGetString,    safeh_ErrorGetString,   srvspi_ErrorGetString};
  for (TextFn fn : all) {
    for (uint32_t module : {0u, 1u, 21u, 30u, 34u, 0x7FFFu}) {
      for (uint32_t index = 0; index < 128; ++index) {
        const vx_status s = err(module, 1, 0x80u | index);
        EXPECT_EQ(shown(fn(s)), lookup(kGeneralErrors, index, "Unknown general error "))
            << std::hex << s;
      }
    }
  }
}

// Splits the families by how they treat a word with bit 31 clear. The seven in plain answer
// "Success" even when the word carries an own or a general code; srvspi and edct read the code and
// are checked case by case.
TEST(FamilyText, SuccessWords) {
  const TextFn plain[] = {brk_ErrorGetString,  critsec_ErrorGetString, hdrpars_ErrorGetString,
                          heap_ErrorGetString, osspi_ErrorGetString,   rsrc_ErrorGetString,
                          safeh_ErrorGetString};
  for (TextFn fn : plain) {
    for (vx_status s :
         {0x00000000u, 0x00010201u, 0x00010281u, 0x00150105u, 0x00060104u, 0x7FFFFFFFu}) {
      EXPECT_EQ(shown(fn(s)), "Success") << std::hex << s;
    }
  }
  // 0x00010281 tells the two kinds apart: srvspi finds general success 1 and says " false succes",
  // critsec says just "Success". For edct, 0x00060104 is not general, so it goes by module to
  // osspi, whose answer for a success word is "Success"; 0x00000001 has module 0, which has no
  // owner.
  expect_cases({
      {FN(srvspi_ErrorGetString), 0x00000000u, "Success"},
      {FN(srvspi_ErrorGetString), 0x00010281u, " false succes"},
      {FN(srvspi_ErrorGetString), 0x00010282u, " object already present"},
      {FN(srvspi_ErrorGetString), 0x00010280u, "Unknown general succes "},
      {FN(srvspi_ErrorGetString), 0x00010201u, "Unknown error"},
      {FN(srvspi_ErrorGetString), 0x00000001u, "Unknown error"},
      {FN(critsec_ErrorGetString), 0x00010281u, "Success"},
      {FN(edct_ErrorGetString), 0x00000000u, "Success"},
      {FN(edct_ErrorGetString), 0x00010281u, " false succes"},
      {FN(edct_ErrorGetString), 0x001E0082u, " object already present"},
      // Success words that are not general go by module like error words.
      {FN(edct_ErrorGetString), 0x001E0000u,
       "Entry is not found in the dictionary or in the list of dictionaries."},
      {FN(edct_ErrorGetString), 0x00010201u, "Unknown error"},
      {FN(edct_ErrorGetString), 0x00060104u, "Success"},
      {FN(edct_ErrorGetString), 0x00000001u, "Unknown Module"},
  });
}

TEST(FamilyText, ListedExamples) {
  // Repeats single cells of the sweeps with the texts written out, so they do not depend on
  // lookup() or the tables. 0x801E0010 is code 16, past the last dictionary row, and err(21, 1, 4)
  // shows osspi reading the code of a broker word.
  expect_cases({
      {FN(vx_ErrorGetString), 0x00000000u, "Succes."},
      {FN(edct_ErrorGetString), 0x801E0086u, " allocation problem (out of memory?)."},
      {FN(edct_ErrorGetString), 0x801E000Cu, "The Notify callback function returned an error."},
      {FN(edct_ErrorGetString), 0x801E0010u, "Unknown Error"},
      {FN(safeh_ErrorGetString), err(23, 1, 1), "Unknown Error"},
      {FN(critsec_ErrorGetString), err(20, 1, 0), "Unknown Error"},
      {FN(osspi_ErrorGetString), err(21, 1, 4), "Invalid read pointer"},
      {FN(brk_ErrorGetString), 0x80150105u, "COULD NOT READ REQUESTED DATA"},
      {FN(brk_ErrorGetString), err(21, 1, 32), "Unknown module"},
      {FN(brk_ErrorGetString), 0x80220102u, "WRONG FILE FORMAT"},
      {FN(brk_ErrorGetString), err(9, 1, 1), "Unknown module"},
      {FN(hdrpars_ErrorGetString), 0x80220102u, "WRONG FILE FORMAT"},
  });
}

// ---- submodule names --------------------------------------------------------------------

struct SubmoduleRule {
  const char *name;
  TextFn fn;
  uint32_t module;
  // The answer for a word of a different module, whatever its submodule.
  const char *not_its_module;
  // The answer for submodule 1 of the family's own module.
  const char *first;
  const char *second;  // null: submodule 2 is "other"
  // The answer for the remaining submodules, 0 included.
  const char *other;
};

// Only srvspi names a second submodule. The wording varies from family to family in case and in
// spaces, and the comparison is exact, so keep each text as it stands.
const SubmoduleRule kSubmoduleRules[] = {
    {"brk", brk_ErrorGetSubModuleName, 21, "Error originates in a sub module", "Broker submodule",
     nullptr, "Unknown submodule"},
    {"critsec", critsec_ErrorGetSubModuleName, 20, "Wrong module", "csspi", nullptr,
     "unknown submodule"},
    {"heap", heap_ErrorGetSubModuleName, 11, "Wrong Module", "heap", nullptr, "Unknown SubModule"},
    {"osspi", osspi_ErrorGetSubModuleName, 6, "Wrong module", "osspi", nullptr,
     "unknown submodule"},
    {"rsrc", rsrc_ErrorGetSubModuleName, 22, "Wrong module", "rsrc", nullptr, "unknown submodule"},
    {"safeh", safeh_ErrorGetSubModuleName, 23, "Wrong module", "Safe Handle", nullptr,
     "unknown submodule"},
    {"hdrpars", hdrpars_ErrorGetSubModuleName, 34, "Wrong module", "Parser submodule", nullptr,
     "unknown submodule"},
    {"srvspi", srvspi_ErrorGetSubModuleName, 1, " wrong module", " secure", " array ",
     " unknown module "},
};

TEST(SubmoduleName, EveryCellOfEveryFamily) {
  for (const SubmoduleRule &r : kSubmoduleRules) {
    for (bool error : {true, false}) {
      for (uint32_t sub = 0; sub < 256; ++sub) {
        // Submodule 1 takes first; submodule 2 takes second where the family has one; the rest
        // take other. So submodule 2 gives " array " for srvspi but "unknown submodule" for osspi.
        const std::string expected = sub == 1                          ? r.first
                                     : sub == 2 && r.second != nullptr ? r.second
                                                                       : r.other;
        // Severity and code change together, 0x86 for errors and 0 for successes, to show that
        // neither affects the name: for srvspi and submodule 2 the words 0x80010286 and 0x00010200
        // both give " array ".
        const vx_status s = word(error, r.module, sub, error ? 0x86 : 0);
        EXPECT_EQ(shown(r.fn(s)), expected) << r.name << " " << std::hex << s;
      }
      for (uint32_t module : {0u, 1u, 6u, 21u, 30u, 0x7FFFu}) {
        // The list is shared by the families, so it contains the own module of some of them; that
        // one would rightly answer with first.
        if (module == r.module) continue;
        // Submodule 1 is the telling choice: a function that ignored the module would answer with
        // first and fail.
        const vx_status s = word(error, module, 1, 4);
        EXPECT_EQ(shown(r.fn(s)), r.not_its_module) << r.name << " " << std::hex << s;
      }
    }
  }
}

// Here, too, the owner's answer is the expected one, for each submodule from 0 to 255, so the
// owners' texts for unknown submodules must come through unchanged.
TEST(SubmoduleName, ExceptionDictionaryRoutesByModule) {
  const struct {
    uint32_t module;
    TextFn owner;
  } owners[] = {{1, srvspi_ErrorGetSubModuleName},
                {6, osspi_ErrorGetSubModuleName},
                {20, critsec_ErrorGetSubModuleName},
                {22, rsrc_ErrorGetSubModuleName}};
  for (const auto &o : owners) {
    for (uint32_t sub = 0; sub < 256; ++sub) {
      const vx_status s = err(o.module, sub, 4);
      EXPECT_EQ(shown(edct_ErrorGetSubModuleName(s)), shown(o.owner(s))) << std::hex << s;
    }
  }
  // Only the word zero is "Success"; 0x00000001 already goes by its module, 0, and is unknown. For
  // module 30 the submodule plays no part: 0x801E0086 has 0, 0x001E0500 has 5, and both give
  // "EDCTSPI". Modules 11 and 21 are not routed, although heap and broker have such a function.
  expect_cases({
      {FN(edct_ErrorGetSubModuleName), 0x00000000u, "Success"},
      {FN(edct_ErrorGetSubModuleName), 0x801E0086u, "EDCTSPI"},
      {FN(edct_ErrorGetSubModuleName), 0x001E0500u, "EDCTSPI"},
      {FN(edct_ErrorGetSubModuleName), 0x80060104u, "osspi"},
      {FN(edct_ErrorGetSubModuleName), 0x80010204u, " array "},
      {FN(edct_ErrorGetSubModuleName), 0x80140101u, "csspi"},
      {FN(edct_ErrorGetSubModuleName), 0x80160101u, "rsrc"},
      {FN(edct_ErrorGetSubModuleName), 0x00000001u, "Unknown Module"},
      {FN(edct_ErrorGetSubModuleName), 0x800B0183u, "Unknown Module"},
      {FN(edct_ErrorGetSubModuleName), 0x80150105u, "Unknown Module"},
      {FN(edct_ErrorGetSubModuleName), 0x7FFF0000u, "Unknown Module"},
      {FN(srvspi_ErrorGetSubModuleName), 0x80010204u, " array "},
  });
}

// ---- the texts are constants of the library ---------------------------------------------

TEST(StatusTextStorage, TextsLiveInTheLibraryImage) {
  // Finds the load address of the library through one of its functions, as the reference for the
  // texts below.
  Dl_info lib{};
  ASSERT_NE(dladdr(reinterpret_cast<void *>(&vx_ErrorGetString), &lib), 0);
  const TextFn all[] = {vx_ErrorGetString,
                        vx_ErrorGetModuleName,
                        brk_ErrorGetString,
                        critsec_ErrorGetString,
                        edct_ErrorGetString,
                        hdrpars_ErrorGetString,
                        heap_ErrorGetString,
                        osspi_ErrorGetString,
                        rsrc_ErrorGetString,
                        safeh_ErrorGetString,
                        srvspi_ErrorGetString,
                        brk_ErrorGetSubModuleName,
                        critsec_ErrorGetSubModuleName,
                        edct_ErrorGetSubModuleName,
                        hdrpars_ErrorGetSubModuleName,
                        heap_ErrorGetSubModuleName,
                        osspi_ErrorGetSubModuleName,
                        rsrc_ErrorGetSubModuleName,
                        safeh_ErrorGetSubModuleName,
                        srvspi_ErrorGetSubModuleName};
  for (TextFn fn : all) {
    // Chosen to reach different branches: zero, general error and general success words, own codes
    // of three families, and module 0x7FFF with the rest of the word clear and with each bit set.
    for (vx_status s : {0x00000000u, 0x801E0086u, 0x80150105u, 0x00010281u, 0x80220102u,
                        0x80010204u, 0x7FFF0000u, 0xFFFFFFFFu, 0x00010201u}) {
      const vx_wchar *text = fn(s);
      ASSERT_NE(text, nullptr);
      Dl_info where{};
      // dladdr finds only addresses inside a loaded program or library, so a text built in a heap
      // or stack buffer fails here.
      ASSERT_NE(dladdr(text, &where), 0) << std::hex << s;
      // The same load address means the text lies in the library itself and not in the test
      // program or some other library.
      EXPECT_EQ(where.dli_fbase, lib.dli_fbase) << std::hex << s;
      // Compares pointers, not contents: asking again for the same word must return the same
      // address. A caller may thus keep the pointer without copying or freeing it while the
      // library stays loaded.
      EXPECT_EQ(fn(s), text);
    }
  }
}

}  // namespace
