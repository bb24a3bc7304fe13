// Definition-file reader against a golden corpus (tests/package/data/defs): sections,
// levels, lists, blocks, references, imports, languages, disabled lines and cycles.
#include <gtest/gtest.h>

#include <fstream>

#include "package/defs.h"
#include "package/vfs.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::DataPath;
using test::Escape;
using test::LogCapture;
using test::TempDir;

// The .expected files hold this form: one line per entry in the container's order, with =value and
// then <written> added when the entry has them. An entry without a value prints as a bare key,
// which keeps it apart from one whose value is empty. The lock is held for the whole walk so that
// the entries can't change under the loop.
std::string Dump(const DefsRecord& r) {
  std::lock_guard<std::recursive_mutex> lock(r.lock);
  std::string out;
  for (auto& [k, e] : r.entries) {
    out += k;
    if (e.value) out += "=" + Escape(*e.value);
    if (e.written) out += " <" + Escape(*e.written) + ">";
    out += "\n";
  }
  return out;
}

// Opens in binary mode so that the comparison is byte for byte, line ends included. A file that
// can't be opened yields an empty string instead of an error, so a missing golden file shows up as
// a mismatch.
std::string ReadText(const std::string& host) {
  std::ifstream f(host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The parameter is a base name: name.def is loaded and its dump must equal name.expected, so a new
// case needs both files and an entry in the list below.
class DefsCorpus : public ::testing::TestWithParam<const char*> {};

TEST_P(DefsCorpus, MatchesGoldenKeys) {
  DefsClearCache();
  std::string name = GetParam();
  DefsHandle r = DefsLoadFile(FromHostPath(DataPath("defs/" + name + ".def")), nullptr, false);
  ASSERT_TRUE(r) << name;
  EXPECT_EQ(Dump(*r), ReadText(DataPath("defs/" + name + ".expected")));
}

INSTANTIATE_TEST_SUITE_P(Golden, DefsCorpus, ::testing::Values("basic", "blocks_refs", "import_main"));

TEST(DefsFile, LanguageLinesAndPublicSectionsFillTheLanguageTable) {
  // The language table is filled as a side effect of the load and is read through a global
  // accessor, not through the returned handle, so the load has to come first.
  DefsClearCache();
  ASSERT_TRUE(DefsLoadFile(FromHostPath(DataPath("defs/import_main.def")), nullptr, false));
  EXPECT_EQ(DefsGetValue(*LanguageTable(), "hello.world").value_or(""), "Ola");
  EXPECT_EQ(DefsGetValue(*LanguageTable(), "strings.ok").value_or(""), "OK");
}

TEST(DefsFile, ImportCycleFailsTheLoadInsteadOfRecursing) {
  DefsClearCache();
  LogCapture log;
  EXPECT_FALSE(DefsLoadFile(FromHostPath(DataPath("defs/cycle_a.def")), nullptr, true));
  // A null handle could also mean that the file is missing, so the log is checked for the actual
  // reason.
  EXPECT_TRUE(log.Contains("Import cycle")) << log.All();
}

TEST(DefsFile, UnterminatedBlockAndMissingFileFail) {
  EXPECT_FALSE(DefsLoadFile(FromHostPath(DataPath("defs/open_block.def")), nullptr, false));
  EXPECT_FALSE(DefsLoadFile(FromHostPath(DataPath("defs/none.def")), nullptr, false));
}

TEST(DefsFile, CachedFileImportedAgainStillFillsTheNewTarget) {
  DefsClearCache();
  TempDir dir;
  dir.Write("shared.def", "color: red\r\n");
  dir.Write("a.def", "@import shared.def\r\na: 1\r\n");
  dir.Write("b.def", "@import shared.def\r\nb: 2\r\n");
  // Loading a.def brings shared.def into the cache first, so the import in b.def meets a file that
  // is already known. Its keys must still reach b, while the key of a.def itself must not come
  // along.
  DefsHandle a = DefsLoadFile(dir.win("a.def"), nullptr, true);
  DefsHandle b = DefsLoadFile(dir.win("b.def"), nullptr, true);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(DefsGetValue(*b, "color").value_or(""), "red");
  EXPECT_EQ(DefsGetValue(*b, "b").value_or(""), "2");
  EXPECT_FALSE(DefsHasEntry(*b, "a"));
  // A loader file loaded into the start-up list with the cache: the list gets the keys.
  DefsHandle target = DefsCreate();
  ASSERT_TRUE(DefsLoadFile(dir.win("shared.def"), target, true));
  EXPECT_EQ(DefsGetValue(*target, "color").value_or(""), "red");
}

TEST(DefsText, LineRulesTable) {
  // A tab is one level, and a skipped level contributes an empty name. In the row with three tabs,
  // x is level 0 and deep is level 3, so levels 1 and 2 are empty and the joined key is
  // "x...deep".
  struct Case {
    const char* text;
    const char* key;
    const char* value;  // null: key must be absent
  } cases[] = {
      {"a: 1\nb: 2\n", "a", "1"},              // a line feed alone ends a line too
      {"a: 1\nb: 2\n", "b", "2"},
      {"a: 1\rb: 2\r", "b", "2"},              // and so does a carriage return alone
      {"a\n\tk: 1\n", "a.k", "1"},
      {"a\r\n\tb\r\n  k: 1\r\n", "a.k", "1"},  // blanks do not count as levels
      {"a\r\n\tb\r\n\t\tk: 1\r\n", "a.b.k", "1"},
      {"app\r\nname: x\r\n", "app.name", "x"},  // unindented keys still belong to the section
      {"a:: b\r\n", "a", "b"},
      {"k:\r\n", "k", ""},
      {"x\r\n\t\t\tdeep: 1\r\n", "x...deep", "1"},
      {"hex: 0x1F\r\n", "hex", "0x1F"},
  };
  for (auto& c : cases) {
    DefsHandle r = DefsCreate();
    ASSERT_TRUE(DefsLoadText(c.text, "C:\\t.def", *r, false)) << c.text;
    auto v = DefsGetValue(*r, c.key);
    if (c.value) EXPECT_EQ(v.value_or("<none>"), c.value) << Escape(c.text);
    else EXPECT_FALSE(DefsHasEntry(*r, c.key)) << Escape(c.text);
  }
}

TEST(DefsText, NumbersAndBooleans) {
  DefsHandle r = DefsCreate();
  DefsSetValue(*r, "d", "42");
  DefsSetValue(*r, "o", "017");
  DefsSetValue(*r, "h", "0x1F");
  DefsSetValue(*r, "x", "x10");
  DefsSetValue(*r, "t", "True");
  DefsSetValue(*r, "y", "yes");
  DefsSetValue(*r, "n", "1");
  // The prefix chooses the base: 017 is octal (1*8 + 7 = 15), while 0x1F and x10 are hexadecimal
  // (31 and 16). The default of -1 differs from the parsed results, so falling back to it can't
  // pass for a parse.
  EXPECT_EQ(DefsGetNumber(*r, "d", -1), 42);
  EXPECT_EQ(DefsGetNumber(*r, "o", -1), 15);
  EXPECT_EQ(DefsGetNumber(*r, "h", -1), 31);
  EXPECT_EQ(DefsGetNumber(*r, "x", -1), 16);
  EXPECT_EQ(DefsGetNumber(*r, "missing", -1), -1);
  // The defaults are the opposite of the expected results, so the stored text has to decide. "1"
  // counts as false here.
  EXPECT_TRUE(DefsGetBoolean(*r, "t", false));
  EXPECT_TRUE(DefsGetBoolean(*r, "y", false));
  EXPECT_FALSE(DefsGetBoolean(*r, "n", true));
}

TEST(DefsSection, DirectChildrenUnlessRecursive) {
  DefsHandle r = DefsCreate();
  ASSERT_TRUE(DefsLoadText("application\r\n\tmacros\r\n\t\tyear: 1\r\n\t\t\tx: 2\r\n\tname: a\r\n", "C:\\t.def", *r,
                           false));
  // Sets the deeper key directly, so the checks below don't depend on how the reader treats a line
  // indented under a key that has a value.
  DefsSetValue(*r, "application.macros.year.x", "2");
  auto direct = DefsGetSection(*r, "application", "macros", nullptr, false);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->count("application.macros.year"), 1u);
  EXPECT_EQ(direct->count("application.macros.year.x"), 0u);
  auto all = DefsGetSection(*r, "application", "macros", nullptr, true);
  EXPECT_EQ(all->count("application.macros.year.x"), 1u);
  EXPECT_FALSE(DefsGetSection(*r, "nothing", "", nullptr, false));
  // The pattern is matched against full keys: of the entries below application, "application.name"
  // is the one that ends in ".name".
  auto filtered = DefsGetSection(*r, "", "application", "*.name", false);
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->size(), 1u);
}

TEST(DefsFile, ReadsVirtualFilesAndUtf16) {
  // FF FE is the byte order mark of little-endian UTF-16. The loop adds a zero high byte after
  // each ASCII character, so the six characters become 12 bytes after the mark.
  std::string utf16 = std::string("\xFF\xFE", 2);
  for (char c : std::string("k: v\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  VfsPut("C:\\VYRCVFS\\PID.1\\u.def", Bytes(utf16.begin(), utf16.end()));
  // The file was stored without the prefix and in lower case, so this load also needs the "vyr:"
  // form and a lookup that ignores case.
  DefsHandle r = DefsLoadFile("vyr:C:\\VYRCVFS\\PID.1\\U.DEF", nullptr, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(DefsGetValue(*r, "k").value_or(""), "v");
  VfsClear();
}

}  // namespace
}  // namespace vyr::package
